/*
 * Checks how the Whisper engine finds its model, prepares it and transcribes, with a scripted
 * runtime in place of the real one. The option tests cover language codes and the search for a
 * weights file. The engine tests then follow one path: a local folder is loaded directly, a
 * missing one is downloaded first, and a transcription prepares the model itself when none is
 * loaded. Files in a temporary folder decide which way it goes, so whether a test makes the model
 * folder before or after a call matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ScriptedRuntimes.hpp"
#include "speech/UnavailableWhisperRuntime.hpp"
#include "speech/WhisperRuntimeOptions.hpp"
#include "speech/WhisperTranscriber.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_WhisperTranscriberTests {

namespace fs = std::filesystem;
using Phase = ModelDownloadProgress::Phase;

// The content is no real model. That is enough because the search goes by the file's name and
// kind, and the scripted runtime accepts it. The stream is a temporary, so the file is written and
// closed before this returns.
void makeModelFolder(const fs::path& folder, const std::string& file = "ggml-base.bin") {
    fs::create_directories(folder);
    std::ofstream(folder / file) << "weights";
}

// The code is the part before the first "-" or "_", trimmed and in lower case: "zh-Hans-CN" gives
// "zh" and " DE " gives "de". No code means the language is left open, which covers "auto" in
// either case, an empty text, and "--", where nothing stands before the separator.
TEST(WhisperRuntimeOptionsTest, LanguageCodes) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
        {std::nullopt, std::nullopt}, {"auto", std::nullopt}, {"AUTO", std::nullopt}, {"", std::nullopt},
        {"--", std::nullopt},         {"en-US", "en"},        {"pt_BR", "pt"},        {"zh-Hans-CN", "zh"},
        {" DE ", "de"},
    };
    for (const auto& [language, code] : rows) EXPECT_EQ(WhisperRuntimeOptions::whisperLanguageCode(language), code);
}

// The search answers with the folder, not the weights file, and names of models are trimmed and
// put in lower case first, so " Base " finds ggml-base.bin.
TEST(WhisperRuntimeOptionsTest, FindsTheModelsWeightsFileInTheRepositoryFolderOrAGivenFolder) {
    test::TempDir dir;
    const auto repository = WhisperRuntimeOptions::repositoryFolder(dir.path());
    EXPECT_EQ(repository, dir / "models" / "ggerganov" / "whisper.cpp");
    EXPECT_EQ(WhisperRuntimeOptions::modelFileName(" Base "), "ggml-base.bin");
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder("base", dir.path()), std::nullopt);  // nothing there

    makeModelFolder(repository, "ggml-tiny.bin");
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder("base", dir.path()), std::nullopt);  // another variant only
    fs::create_directories(repository / "ggml-base.bin");  // a folder is not a weights file
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder("base", dir.path()), std::nullopt);
    // The folder has to go first: a file of the same name could not be created while it is there.
    fs::remove(repository / "ggml-base.bin");
    makeModelFolder(repository);
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder(" Base ", dir.path()), repository.string());

    // A model text that is itself a folder with a weights file is used as it is.
    makeModelFolder(dir / "mine", "ggml-small.bin");
    // Here the weights file need not match a model name, since the folder itself was what was
    // asked for.
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder((dir / "mine").string(), dir.path()), (dir / "mine").string());
    fs::create_directories(dir / "empty");
    // A path to a folder without weights is no model, and neither is a blank text; both give no
    // folder instead of falling back to the repository.
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder((dir / "empty").string(), dir.path()), std::nullopt);
    EXPECT_EQ(WhisperRuntimeOptions::localModelFolder("  ", dir.path()), std::nullopt);
}

// The engine is built from the runtime and the folder, so it must stay declared below them. The
// scripted runtime is shared with the engine, which lets a test change its callbacks and read what
// it was asked after the engine exists.
class WhisperTranscriberTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<test::ScriptedWhisperRuntime> runtime = std::make_shared<test::ScriptedWhisperRuntime>();
    WhisperTranscriber engine{"base", "en", runtime, dir.path()};
    test::LogCapture logs;
    std::vector<ModelDownloadProgress> reports;
    ModelDownloadProgressReporter reporter{[this](const ModelDownloadProgress& p) { reports.push_back(p); }};

    // Where a downloaded model would lie. The folder does not exist until a test makes it.
    fs::path variantFolder() { return WhisperRuntimeOptions::repositoryFolder(dir.path()); }
};

TEST_F(WhisperTranscriberTest, ReadinessComesFromTheFilesAndNeverSaysPrepared) {
    EXPECT_EQ(engine.readiness(), (SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::missing, false,
                                                         "Whisper base components are missing or incomplete."}));
    makeModelFolder(variantFolder());
    // Even after a successful preparation the answer speaks just of the files: the assets turn to
    // present, while the flag stays false and the text calls preparation a separate check.
    ASSERT_TRUE(engine.prepare({}));
    EXPECT_EQ(engine.readiness(),
              (SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::present, false,
                                     "Whisper base components are present; preparation remains a separate check."}));
}

TEST_F(WhisperTranscriberTest, ALocalFolderLoadsWithTheProductionSettingsAndReportsLoadingOnce) {
    // With the weights already in place, the engine goes straight to loading: one report, no
    // download, and a configuration that forbids the runtime to fetch anything.
    makeModelFolder(variantFolder());
    ASSERT_TRUE(engine.prepare(reporter, {}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, Phase::loading);
    EXPECT_EQ(reports[0].detail, "Compiling Whisper");
    EXPECT_TRUE(runtime->downloads.empty());
    ASSERT_EQ(runtime->configurations.size(), 1u);
    const auto& configuration = runtime->configurations[0];
    EXPECT_EQ(configuration.model, "base");
    EXPECT_EQ(configuration.modelFolder, variantFolder().string());
    EXPECT_EQ(configuration.computeOptions, WhisperRuntimeOptions::productionComputeOptions());
    EXPECT_FALSE(configuration.download);
    EXPECT_FALSE(configuration.prewarm);
    EXPECT_EQ(logs.messages("stt.whisper"), std::vector<std::string>{"whisper model ready: base, language: en, source: local"});

    // Cleared so that a report from the second call would show.
    reports.clear();
    EXPECT_TRUE(engine.prepare(reporter, {}));  // already loaded: nothing reported, nothing loaded
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(runtime->configurations.size(), 1u);
}

TEST_F(WhisperTranscriberTest, WithoutAFolderItDownloadsAndReportsEveryPhase) {
    // Plays a download: one listing report, one half-way transfer, then the files. The folder is
    // made inside the callback because weights that were there beforehand would be loaded as a
    // local model and this would not be called.
    runtime->onDownload = [&](const WhisperRuntime::ProgressHandler& onProgress) {
        onProgress({0, SpeechRuntimeProgress::Phase::listing});
        onProgress(SpeechRuntimeProgress::ofTransfer(ModelDownloadProgress(
            ModelDownloadProgress::Phase::downloading, 0.5, 50, 100, std::nullopt, std::nullopt, std::nullopt)));
        makeModelFolder(variantFolder());
        return std::expected<fs::path, SpeechEngineError>(variantFolder());
    };
    ASSERT_TRUE(engine.prepare(reporter, {}));
    std::vector<Phase> phases;
    // Listing arrives as resolving, and the transfer keeps its numbers (50 of 100 bytes, 0.5). The
    // final loading phase is not among the runtime's reports; the engine adds it once the files
    // are there.
    for (const auto& r : reports) phases.push_back(r.phase);
    // The runtime's reports, in the shared progress: the same as every on-device engine's.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::resolving, Phase::downloading, Phase::loading}));
    EXPECT_EQ(reports[1].completedBytes, 50);
    EXPECT_EQ(reports[1].totalBytes, 100);
    EXPECT_DOUBLE_EQ(*reports[1].fractionCompleted, 0.5);
    EXPECT_EQ(runtime->downloads, std::vector<std::string>{"ggerganov/whisper.cpp:base"});
}

// The runtime logs a failure where it arises; the engine passes its reason on.
TEST_F(WhisperTranscriberTest, FailuresAreReportedAndTranscriptionThenSaysTheModelIsNotLoaded) {
    std::vector<std::string> reasons;
    reporter.failureHandler = [&](const std::string& reason) { reasons.push_back(reason); };
    // There is no local folder and no download callback, so the scripted runtime answers with its
    // own failure, "offline".
    EXPECT_FALSE(engine.prepare(reporter, {}));
    EXPECT_EQ(reasons, std::vector<std::string>{"offline"});
    // Guards against the same failure being logged a second time by the engine.
    for (const auto& line : logs.messages("stt.whisper")) EXPECT_EQ(line.find("load failed"), std::string::npos) << line;
    // The caller gets a fixed error about the model, not the "offline" that the reporter was
    // given.
    const auto text = engine.transcribe(CapturedAudio({0.1f}, 16000), {});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), SpeechEngineError(SpeechEngineFailure{"WhisperTranscriber", -1, "Whisper model not loaded"}));

    // Readiness depends on the runtime as well as the files: with the weights in place but no
    // runtime, the assets still count as missing and preparing fails with the runtime's reason.
    WhisperTranscriber unavailable("base", std::nullopt, std::make_shared<UnavailableWhisperRuntime>(), dir.path());
    makeModelFolder(variantFolder());  // files alone do not help without a runtime
    EXPECT_EQ(unavailable.readiness().assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_FALSE(unavailable.prepare(reporter, {}));
    EXPECT_EQ(reasons.back(), "runtime not available in this build");
}

TEST_F(WhisperTranscriberTest, TranscriptionJoinsResultsResamplesAndLogsItsTimings) {
    makeModelFolder(variantFolder());
    // The runtime expects 16 kHz, so the 48000 samples have to arrive as 16000, while the reported
    // duration stays 1.0 s.
    const CapturedAudio clip(std::vector<float>(48000, 0.1f), 48000);  // 1 s at 48 kHz
    const auto result = engine.transcribeResult(clip, {});  // prepares on demand
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    EXPECT_EQ(result->rawText, "hello world");
    EXPECT_EQ(result->modelVariant, "base");
    EXPECT_EQ(result->backend, SpeechToTextBackend::whisper);
    EXPECT_EQ(result->audioDuration, 1.0);
    EXPECT_EQ(runtime->samplesSeen, std::vector<std::size_t>{16000});
    const auto& options = runtime->optionsSeen.at(0);
    // Must stop the test when there are no options, as the lines below read through them.
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(*options, WhisperRuntimeOptions::dictationDecodingOptions("en", 224));
    EXPECT_EQ(options->language, "en");
    EXPECT_TRUE(options->withoutTimestamps);
    const auto lines = logs.messages("stt.whisper");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("whisper timings: elapsed=")) << lines.back();
    // Both counts come from the results the scripted runtime gives when no callback is set.
    EXPECT_TRUE(lines.back().ends_with(" windows=5 fallbacks=1")) << lines.back();

    // No results at all make an empty text, not an error. The clip is also empty with a duration
    // of zero, and the logged factor must then be 0.00 instead of the outcome of a division by
    // zero.
    runtime->onTranscribe = [] { return std::vector<WhisperTranscriptionResult>{}; };
    EXPECT_EQ(engine.transcribe(CapturedAudio({}, 16000, 0.0), {}).value_or("?"), "");
    EXPECT_NE(logs.messages("stt.whisper").back().find("rtf=0.00"), std::string::npos);
}

TEST_F(WhisperTranscriberTest, AnUnloadDuringATranscriptionTakesEffectForTheNextOne) {
    makeModelFolder(variantFolder());
    ASSERT_TRUE(engine.prepare({}));
    runtime->onTranscribe = [&] {
        // Called on the very thread that is transcribing, so unload must not wait for the
        // transcription to end; that would block for good.
        engine.unload();  // arrives while this transcription runs
        return std::vector<WhisperTranscriptionResult>{{"done", {}}};
    };
    // The running transcription still delivers its text, and the model is gone once it returns.
    EXPECT_EQ(engine.transcribe(CapturedAudio({0.1f}, 16000), {}).value_or("?"), "done");
    EXPECT_FALSE(engine.isLoaded());
    // The timings are the last line in the log, so the delayed unload adds none after them.
    EXPECT_EQ(logs.messages("stt.whisper").back().substr(0, 16), "whisper timings:");
    EXPECT_EQ(runtime->configurations.size(), 1u);
    EXPECT_EQ(engine.transcribe(CapturedAudio({0.1f}, 16000), {}).value_or("?"), "done");
    // One configuration from the explicit prepare and one from the second transcription, which
    // found no model loaded and prepared it on demand.
    EXPECT_EQ(runtime->configurations.size(), 2u);  // prepared again
}

}  // namespace
using namespace speech_WhisperTranscriberTests;
}  // namespace quorlane
