/*
 * Runs ParakeetTranscriber and NemotronTranscriber against scripted runtimes that log their calls
 * and play back chosen results, so paths, progress, failures and call order can be checked without
 * a real model. Each engine has a fixture that joins a runtime, the engine and a log capture over
 * a temporary folder. Test and engine share the runtime, so a hook set by the test takes effect
 * when the engine next reaches that step. The usual path is to set hooks, call the engine, then
 * compare the runtime's call log, the reports and the captured log lines.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ScriptedRuntimes.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "speech/UnavailableParakeetRuntime.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_ParakeetNemotronTests {

namespace fs = std::filesystem;
using Phase = ModelDownloadProgress::Phase;
using RuntimePhase = SpeechRuntimeProgress::Phase;

TEST(SpeechRuntimeProgressTest, ConvertsEachPhaseToTheSharedProgress) {
    const auto listing = SpeechRuntimeProgress{0.1, RuntimePhase::listing}.modelDownloadProgress();
    // Values that a phase does not supply come out as nullopt, not as 0 or an empty text; only the
    // downloading case below carries its file counts, 3 of 7.
    EXPECT_EQ(listing, ModelDownloadProgress(Phase::resolving, 0.1, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt));
    const auto downloading = SpeechRuntimeProgress{0.4, RuntimePhase::downloading, 3, 7}.modelDownloadProgress();
    EXPECT_EQ(downloading, ModelDownloadProgress(Phase::downloading, 0.4, std::nullopt, std::nullopt, 3, 7, std::nullopt));
    // The fraction 1.7 is clamped to 1.0, the two zero counts become nullopt, and the component
    // name "Encoder" is turned into the detail text "Compiling Encoder".
    const auto compiling =
        SpeechRuntimeProgress{1.7, RuntimePhase::compiling, 0, 0, "Encoder"}.modelDownloadProgress();
    EXPECT_EQ(compiling, ModelDownloadProgress(Phase::loading, 1.0, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, "Compiling Encoder"));
}

TEST(SpeechEngineLocationsTest, RerootsOnlyFoldersBelowTheUserDataFolder) {
    const SpeechEngineLocations locations{"/home/u/.local/share/quorlane/models", fs::path("/home/u/.local/share")};
    // The user data folder is cut off the front and the rest is appended to the models folder:
    // without /home/u/.local/share the path is runtime/models/parakeet, which then lands under
    // /home/u/.local/share/quorlane/models.
    EXPECT_EQ(locations.rerooted("/home/u/.local/share/runtime/models/parakeet"),
              fs::path("/home/u/.local/share/quorlane/models/runtime/models/parakeet"));
    // A folder outside the user data folder has no such front part and comes back unchanged.
    EXPECT_EQ(locations.rerooted("/opt/runtime/parakeet"), fs::path("/opt/runtime/parakeet"));
    // Without a user data folder there is nothing to compare with, so even a path that looks like
    // user data stays as it is.
    const SpeechEngineLocations noData{"/tmp/models", std::nullopt};
    EXPECT_EQ(noData.rerooted("/home/u/.local/share/x"), fs::path("/home/u/.local/share/x"));
}

class ParakeetTranscriberTest : public ::testing::Test {
protected:
    // Declared first because the initialisers of runtime and engine read it: members are built in
    // the order of declaration and destroyed in reverse, so the folder object also outlives the
    // engine.
    test::TempDir dir;
    std::shared_ptr<test::ScriptedParakeetRuntime> runtime = [&] {
        auto r = std::make_shared<test::ScriptedParakeetRuntime>();
        // This lies under the data folder given to the engine, so the engine must move it to
        // models/runtime/parakeet-v3; the tests would not notice a missing move if it lay
        // elsewhere.
        r->defaultDirectory = dir / "data" / "runtime" / "parakeet-v3";
        return r;
    }();
    ParakeetTranscriber engine{runtime, SpeechEngineLocations{dir / "models", dir / "data"}};
    test::LogCapture logs;
    std::vector<ModelDownloadProgress> reports;
    // Captures this, so the reporter may only be used while the fixture lives. Reports pile up in
    // the vector until a test clears it.
    ModelDownloadProgressReporter reporter{[this](const ModelDownloadProgress& p) { reports.push_back(p); }};
};

TEST_F(ParakeetTranscriberTest, KeepsItsModelInTheModelsFolderAndReportsItsFiles) {
    const auto folder = dir / "models" / "runtime" / "parakeet-v3";
    EXPECT_EQ(engine.modelDirectory(), folder);
    EXPECT_EQ(engine.readiness(), (SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::missing, false,
                                                         "Parakeet v3 components or vocabulary are missing."}));
    // Presence is taken from the runtime, not from the disk: the test itself writes no model file,
    // yet the second readiness answers present.
    runtime->present = true;
    ASSERT_TRUE(engine.prepare({}));
    // The false after the assets value stays false even though prepare has succeeded; the Nemotron
    // engine reports true at the same point.
    EXPECT_EQ(engine.readiness(),
              (SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::present, false,
                                     "Parakeet v3 components and vocabulary are present; preparation remains a "
                                     "separate check."}));
    // The first readiness call made this entry. It shows that the runtime is asked about the moved
    // folder and not about its own default directory.
    EXPECT_EQ(runtime->calls.front(), "exists(" + folder.string() + ")");
}

TEST_F(ParakeetTranscriberTest, PreparationDownloadsLoadsAndBuildsTheRecogniserOnce) {
    runtime->onDownload = [](const auto& onProgress) {
        onProgress({0.0, RuntimePhase::listing});
        onProgress({0.5, RuntimePhase::downloading, 3, 7});
        return std::expected<void, SpeechEngineError>();
    };
    runtime->onLoad = [](const auto& onProgress) {
        onProgress({0.9, RuntimePhase::compiling, 0, 0, "Decoder"});
        return std::expected<void, SpeechEngineError>();
    };
    ASSERT_TRUE(engine.prepare(reporter, {}));
    const auto folder = engine.modelDirectory();
    // The whole log is compared, so both the order and the absence of other calls count: files
    // first, then the model, then a recogniser for 16 kHz. There is no exists entry, so prepare
    // goes to the download step without a presence check of its own.
    EXPECT_EQ(runtime->calls, (std::vector<std::string>{"download(" + folder.string() + ")", "load(model)",
                                                        "recognizer(16000)"}));
    std::vector<Phase> phases;
    for (const auto& r : reports) phases.push_back(r.phase);
    // The hooks send three reports: listing becomes resolving, downloading stays, compiling
    // becomes loading. The fourth is a closing loading report at 1.0 that neither hook sends.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::resolving, Phase::downloading, Phase::loading, Phase::loading}));
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(logs.messages("stt.parakeet"), std::vector<std::string>{"parakeet model ready"});

    // Emptied so that the second prepare is seen alone. A ready engine answers true without any
    // report, and the runtime's log stays at its three calls.
    reports.clear();
    EXPECT_TRUE(engine.prepare(reporter, {}));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(runtime->calls.size(), 3u);
}

TEST_F(ParakeetTranscriberTest, TranscribesTrimmedAt16kHzAndReloadsAfterAnUnload) {
    // Nothing was prepared, so transcribing has to load the model itself. The clip is one second
    // long: 44100 samples at 44100 Hz, which make 16000 samples at 16 kHz.
    const auto result = engine.transcribeResult(CapturedAudio(std::vector<float>(44100, 0.1f), 44100), {});
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    EXPECT_EQ(*result, (SpeechTranscriptResult{"hi there", SpeechToTextBackend::parakeet, 1.0, "parakeet-tdt-0.6b-v3",
                                               std::nullopt}));
    EXPECT_EQ(runtime->calls.back(), "transcribe(16000, layers 2)");
    engine.unload();
    // Unloading twice must be harmless; the second call finds no model and must not hinder the
    // reload below.
    engine.unload();
    EXPECT_EQ(logs.messages("stt.parakeet").back(), "parakeet model unloaded");
    // Text of white space alone is trimmed to an empty string and still counts as success. A
    // failure would show up as "?" through value_or, so the two cannot be confused.
    runtime->onTranscribe = [] { return std::string(" \n "); };
    EXPECT_EQ(engine.transcribe(CapturedAudio({0.1f}, 16000), {}).value_or("?"), "");
    // One recogniser was built for the first transcription and one after the unload, hence 2.
    EXPECT_EQ(std::count(runtime->calls.begin(), runtime->calls.end(), "recognizer(16000)"), 2);
}

// The runtime logs a failure where it arises; the engine passes its reason on and logs nothing
// more of it.
TEST_F(ParakeetTranscriberTest, LoadFailuresAreReportedOnceAndLeaveTheModelNotLoaded) {
    runtime->onLoad = [](const auto&) {
        return std::expected<void, SpeechEngineError>(std::unexpect, SpeechEngineFailure{"rt", 3, "disk full"});
    };
    std::vector<std::string> reasons;
    // Hides the fixture's reporter. Its progress callback is empty, so the engine has to cope with
    // a reporter that only wants failure reasons.
    const ModelDownloadProgressReporter reporter{{}, [&](const std::string& reason) { reasons.push_back(reason); }};
    // Counted before the failing prepare, so that any line the engine added about the failure
    // would change the number.
    const auto logged = logs.messages("stt.parakeet").size();
    EXPECT_FALSE(engine.prepare(reporter, {}));
    EXPECT_EQ(reasons, std::vector<std::string>{"disk full"});
    EXPECT_EQ(logs.messages("stt.parakeet").size(), logged);
    // The load hook still fails here, but the caller gets the general "not loaded" error; the
    // reason "disk full" is delivered through prepare's reporter.
    EXPECT_EQ(engine.transcribe(CapturedAudio({0.1f}, 16000), {}).error(),
              SpeechEngineError(SpeechEngineFailure{"ParakeetTranscriber", -1, "Parakeet model not loaded"}));

    ParakeetTranscriber unavailable(std::make_shared<UnavailableParakeetRuntime>(dir / "data"),
                                    SpeechEngineLocations{dir / "models", dir / "data"});
    // A runtime that cannot work still answers readiness normally, with its assets missing; only
    // prepare gives the reason. That reason joins the same vector, which is why the last entry is
    // checked.
    EXPECT_EQ(unavailable.readiness().assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_FALSE(unavailable.prepare(reporter, {}));
    EXPECT_EQ(reasons.back(), "runtime not available in this build");
}

class NemotronTranscriberTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<test::ScriptedNemotronRuntime> runtime = [&] {
        auto r = std::make_shared<test::ScriptedNemotronRuntime>();
        // The engine keeps the parent path but not the last name: the moved folder ends in
        // nemotron-1120, after the chunk size, instead of nemotron-repo.
        r->repositoryDirectory = dir / "data" / "runtime" / "models" / "nemotron-repo";
        return r;
    }();
    std::shared_ptr<NemotronTranscriber> engine =
        std::make_shared<NemotronTranscriber>(runtime, SpeechEngineLocations{dir / "models", dir / "data"});
    test::LogCapture logs;

    void writeFile(const fs::path& path) {
        // Opening a stream for writing does not create folders, so they must exist first. The
        // temporary stream closes at the end of its statement, so the file is complete when the
        // method returns.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "weights";
    }
    // The files of the 1,120 ms chunk size, as a finished download leaves them.
    void installModel() {
        for (const char* name : {"decoder.bin", "encoder.bin", "vocab.json"})
            writeFile(engine->modelFolder() / name);
    }
};

TEST_F(NemotronTranscriberTest, ReadinessListsTheMissingFilesOfTheChunkSize) {
    const auto folder = dir / "models" / "runtime" / "models" / "nemotron-1120";
    EXPECT_EQ(engine->modelFolder(), folder);
    // All absent files are named in one detail text, so a user with a partial download can see
    // what is lacking.
    EXPECT_EQ(engine->readiness(), (SpeechEngineReadiness{true, SpeechEngineReadiness::Assets::missing, false,
                                                          "Nemotron 1120 ms components missing: decoder.bin, "
                                                          "encoder.bin, vocab.json."}));
    writeFile(folder / "decoder.bin");
    writeFile(folder / "encoder.bin");
    writeFile(folder / "vocab.json");
    ASSERT_TRUE(engine->prepare({}));
    EXPECT_EQ(engine->readiness(),
              (SpeechEngineReadiness{true, SpeechEngineReadiness::Assets::present, true,
                                     "Nemotron 1120 ms components are present; preparation verifies decoder "
                                     "usability."}));
    EXPECT_EQ(logs.messages("stt.nemotron"), std::vector<std::string>{"nemotron model ready (1120ms chunks)"});
    // The loaded manager is kept: a second prepare succeeds and the count of managers stays at 1.
    EXPECT_TRUE(engine->prepare({}));
    EXPECT_EQ(runtime->managersMade, 1);
}

TEST_F(NemotronTranscriberTest, TranscriptionResetsProcessesAndFinishesAndReloadsAfterAnUnload) {
    engine->unload();  // nothing loaded: still logged
    EXPECT_EQ(logs.messages("stt.nemotron"), std::vector<std::string>{"nemotron model unloaded"});
    // Loads the model on demand, as no prepare came before. The clip is at 16 kHz already, so all
    // 3200 samples reach the runtime in one process call.
    const auto result = engine->transcribeResult(CapturedAudio(std::vector<float>(3200, 0.1f), 16000), {});
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    EXPECT_EQ(result->rawText, "final text");
    EXPECT_EQ(result->modelVariant, "nemotron-streaming/1120ms");
    auto calls = runtime->callLog();
    // Only the last three entries are compared, since loading leaves entries of its own before
    // them. The reset comes first so that state from earlier audio cannot leak into this text.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"reset", "process(3200)", "finish"}));
    engine->unload();
    EXPECT_TRUE(engine->transcribe(CapturedAudio({0.1f}, 16000), {}).has_value());
    // The unload dropped the first manager and the next transcription made a second. The unload at
    // the start had nothing to drop and made none.
    EXPECT_EQ(runtime->managersMade, 2);

    // The model is loaded by now, so the failure comes from finish itself and must reach the
    // caller with its message unchanged.
    runtime->onFinish = [] {
        return std::expected<std::string, SpeechEngineError>(std::unexpect, SpeechEngineFailure{"rt", 1, "stalled"});
    };
    EXPECT_EQ(describe(engine->transcribe(CapturedAudio({0.1f}, 16000), {}).error()), "stalled");
}

TEST_F(NemotronTranscriberTest, LivePartialsAreTrimmedAndStopReachingTheCallerWhenTheSessionEnds) {
    std::mutex mutex;
    std::vector<std::string> partials;
    // Three partials go in and two come out: " hello " is trimmed to "hello", the blank one is
    // dropped, and "hello world" passes as it is.
    runtime->partials = {" hello ", "   ", "hello world"};
    // Needed before a session is asked for, because the engine opens none while its files are
    // missing.
    installModel();
    auto session = engine->makeLivePartialSession(
        [&](const std::string& text) {
            std::lock_guard lock(mutex);
            partials.push_back(text);
        },
        {});
    ASSERT_NE(session, nullptr);
    session->append(CapturedAudioChunk{std::vector<float>(1600, 0.1f), 16000});
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));

    session->cancel();
    // Appending after a cancel is allowed but has no effect for the caller, so a late chunk from a
    // recording does no harm.
    session->append(CapturedAudioChunk{std::vector<float>(1600, 0.1f), 16000});
    EXPECT_EQ(partials.size(), 2u);  // the callback was replaced by one that does nothing
    const auto calls = runtime->callLog();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "finish"), 0);  // a cancel produces no final text
}

TEST_F(NemotronTranscriberTest, AFailingLiveFinishIsLoggedAndTheRecogniserStillResets) {
    spdlog::logger& log = Log::category("stt.nemotron");
    const auto level = log.level();
    // The logger discards lines below its level, so it is lowered to let both preview messages
    // reach the capture. The logger is shared beyond this test, hence the saved level that is put
    // back further down.
    log.set_level(spdlog::level::debug);
    runtime->onFinish = [] {
        return std::expected<std::string, SpeechEngineError>(std::unexpect, SpeechEngineFailure{"rt", 1, "no state"});
    };
    runtime->onProcess = [] {
        return std::expected<std::string, SpeechEngineError>(std::unexpect, SpeechEngineFailure{"rt", 2, "bad chunk"});
    };
    installModel();
    auto session = engine->makeLivePartialSession([](const std::string&) {}, {});
    ASSERT_NE(session, nullptr);
    // The process hook refuses this chunk. The session logs and drops it but stays open, so the
    // finish that follows still runs.
    session->append(CapturedAudioChunk{{0.1f}, 16000});
    session->finish();
    log.set_level(level);
    const auto lines = logs.messages("stt.nemotron");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "live preview chunk dropped: bad chunk"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "live preview finish failed: no state"), lines.end());
    const auto calls = runtime->callLog();
    // The steps after finish must run although finish failed; without the reset, the next use of
    // the recogniser would start from what this session left behind.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"finish", "callback", "reset"}));
}

// A preview never fetches the model: without its files no session opens and nothing is loaded
// (loading is where the download would start).
TEST_F(NemotronTranscriberTest, NoSessionOverAMissingModel) {
    EXPECT_EQ(engine->makeLivePartialSession([](const std::string&) {}, {}), nullptr);
    EXPECT_EQ(runtime->managersMade, 0);
}

TEST_F(NemotronTranscriberTest, NoSessionWhenTheRecogniserCannotLoad) {
    // With the files in place, a null session can only be put down to the failing load and not to
    // a missing model.
    installModel();
    runtime->onLoad = [](const auto&) {
        return std::expected<void, SpeechEngineError>(std::unexpect, SpeechEngineFailure{"rt", 1, "offline"});
    };
    std::vector<std::string> reasons;
    EXPECT_FALSE(engine->prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    EXPECT_EQ(reasons, std::vector<std::string>{"offline"});
    // The load hook still fails, and the caller sees that as a null session, not as an error
    // value, so callers must test the pointer.
    EXPECT_EQ(engine->makeLivePartialSession([](const std::string&) {}, {}), nullptr);
}

}  // namespace
using namespace speech_ParakeetNemotronTests;
}  // namespace quorlane
