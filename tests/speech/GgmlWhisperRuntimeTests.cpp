#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "WhisperFixture.hpp"
#include "models/HubFileRecord.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/WhisperRuntimeOptions.hpp"
#include "speech/WhisperTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_GgmlWhisperRuntimeTests {

namespace fs = std::filesystem;
using test::WhisperFixture;

// The SHA-256 of `bytes` as the Hub reports it.
std::string digestOf(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

// A Hub on 127.0.0.1 that serves the fixture model as "ggml-base.bin" (listed with its digest), a
// cut copy of it as "ggml-tiny.bin" and whatever `served` holds under other names (both vouched
// for by their ETags), counting downloads.
class GgmlWhisperRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = WhisperFixture::text(WhisperFixture::model());
        server.routes().Get("/api/models/ggerganov/whisper.cpp/tree/main", [this](const httplib::Request&,
                                                                                 httplib::Response& response) {
            response.set_content(R"([{"type":"file","path":"ggml-base.bin","size":)" + std::to_string(model.size()) +
                                     R"(,"lfs":{"oid":")" + digestOf(model) + R"(","size":)" +
                                     std::to_string(model.size()) + "}}]",
                                 "application/json");
        });
        server.routes().Get(R"(/ggerganov/whisper\.cpp/resolve/main/(ggml-\w+\.bin))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                ++requests;
                                const auto name = request.matches[1].str();
                                std::lock_guard lock(servedMutex);
                                std::optional<std::string> body;
                                if (name == "ggml-base.bin" && held) {
                                    // Half now, the rest once the test opens the gate.
                                    response.set_header("ETag", "\"" + digestOf(model) + "\"");
                                    response.set_content_provider(
                                        model.size(), "application/octet-stream",
                                        [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                            const std::size_t half = model.size() / 2;
                                            if (offset < half) return sink.write(model.data(), half);
                                            if (!release->wait()) return false;
                                            return sink.write(model.data() + offset, model.size() - offset);
                                        });
                                    return;
                                }
                                if (name == "ggml-base.bin") body = model;
                                else if (name == "ggml-tiny.bin") body = model.substr(0, model.size() / 2);
                                else if (const auto found = served.find(name); found != served.end()) body = found->second;
                                if (!body) {
                                    response.status = 404;
                                    return;
                                }
                                response.set_header("ETag", "\"" + digestOf(vouchedFor.value_or(*body)) + "\"");
                                response.set_content(*body, "application/octet-stream");
                            });
        server.start();
        runtime = std::make_shared<GgmlWhisperRuntime>([] { return std::make_shared<CurlHTTPTransport>(); },
                                                       "http://127.0.0.1:" + std::to_string(server.port()), 1);
    }

    SpeechEngineError failure(const WhisperRuntime::ProgressHandler& onProgress, const std::string& variant) {
        auto result = runtime->downloadModel(variant, dir.path(), false, "ggerganov/whisper.cpp", onProgress, {});
        EXPECT_FALSE(result.has_value()) << variant;
        return result.has_value() ? SpeechEngineError(SpeechEngineCancelled{}) : result.error();
    }

    test::TempDir dir;
    std::string model;
    std::atomic<int> requests{0};
    std::mutex servedMutex;
    std::map<std::string, std::string> served;
    std::optional<std::string> vouchedFor;  // what the ETag's digest is of, when not the body
    bool held = false;                      // "ggml-base.bin" sends half, then waits for `release`
    std::optional<test::Gate> release{std::in_place};
    std::shared_ptr<GgmlWhisperRuntime> runtime;
    test::LocalHTTPServer server;
};

TEST_F(GgmlWhisperRuntimeTest, TheEngineDownloadsLoadsAndTranscribesWithTheRealRuntime) {
    test::LogCapture logs;
    WhisperTranscriber engine("base", "en", runtime, dir.path());
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::missing);

    std::vector<ModelDownloadProgress> reports;
    ASSERT_TRUE(engine.prepare({[&](const ModelDownloadProgress& p) { reports.push_back(p); }}, {}));
    const auto file = WhisperRuntimeOptions::repositoryFolder(dir.path()) / "ggml-base.bin";
    EXPECT_EQ(fs::file_size(file), model.size());
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().phase, ModelDownloadProgress::Phase::resolving);
    EXPECT_EQ(reports[reports.size() - 2].phase, ModelDownloadProgress::Phase::downloading);
    EXPECT_EQ(reports[reports.size() - 2].completedBytes, static_cast<std::int64_t>(model.size()));
    EXPECT_EQ(reports.back().phase, ModelDownloadProgress::Phase::loading);
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::present);

    const auto result = engine.transcribeResult(CapturedAudio(WhisperFixture::floats("audio.f32"), 16000), {});
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    EXPECT_EQ(result->backend, SpeechToTextBackend::whisper);
    const auto lines = logs.messages("stt.whisper");
    EXPECT_TRUE(lines.back().starts_with("whisper timings: ")) << lines.back();
    EXPECT_NE(lines.back().find("audio=2.50s"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("windows=1 "), std::string::npos) << lines.back();

    // Once on disk the file is not fetched again.
    WhisperTranscriber second("base", "en", runtime, dir.path());
    EXPECT_TRUE(second.prepare({}));
    EXPECT_EQ(requests.load(), 1);
}

TEST_F(GgmlWhisperRuntimeTest, ABrokenOrMissingDownloadFailsAndLeavesNothingBehind) {
    const auto repository = WhisperRuntimeOptions::repositoryFolder(dir.path());
    test::LogCapture logs;
    // The Hub's own copy is cut short: it arrives as vouched for and does not load. Its bytes are
    // the Hub's, so fetching it again would bring the same: it is kept and marked, as any engine's
    // file would be.
    WhisperTranscriber tiny("tiny", "en", runtime, dir.path());
    std::vector<std::string> reasons;
    EXPECT_FALSE(tiny.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    // The person reads what it is; the log keeps what was wrong.
    EXPECT_EQ(reasons, std::vector<std::string>{"the Hub's Whisper model file is of a type this version cannot read"});
    const auto lines = logs.messages("stt.whisper");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("whisper model file ") && line.contains("the file ends inside tensor") &&
               line.ends_with("; its bytes are the Hub's; kept, recorded as unreadable");
    }));
    EXPECT_TRUE(fs::exists(repository / "ggml-tiny.bin"));
    fs::remove(repository / "ggml-tiny.bin");
    fs::remove(HubFileRecord::recordPath(repository / "ggml-tiny.bin"));
    EXPECT_EQ(describe(failure({}, "small")), "the model file was not found on the Hub — perhaps it has moved; a newer Quorlane may know where");
    // Variant names become file names: anything but a plain name is refused before any request.
    const int before = requests.load();
    for (const auto* variant : {"../base", "a/b", ".hidden", ""})
        EXPECT_TRUE(describe(failure({}, variant)).starts_with("not a Whisper model variant")) << variant;
    EXPECT_EQ(requests.load(), before);
    EXPECT_EQ(fs::exists(repository) ? std::distance(fs::directory_iterator(repository), fs::directory_iterator()) : 0, 0);
}

// Reports of one asker, as a person would watch them: downloading never goes back.
struct WatchedReports {
    std::mutex mutex;
    std::vector<ModelDownloadProgress> reports;
    void add(const ModelDownloadProgress& progress) {
        std::lock_guard lock(mutex);
        reports.push_back(progress);
    }
    std::int64_t downloadedBytes() {
        std::lock_guard lock(mutex);
        std::int64_t most = 0;
        for (const auto& report : reports)
            if (report.phase == ModelDownloadProgress::Phase::downloading) most = std::max(most, report.completedBytes.value_or(0));
        return most;
    }
    bool neverWentBack() {
        std::lock_guard lock(mutex);
        std::int64_t last = 0;
        for (const auto& report : reports) {
            if (report.phase != ModelDownloadProgress::Phase::downloading) continue;
            if (report.completedBytes.value_or(0) < last) return false;
            last = report.completedBytes.value_or(0);
        }
        return true;
    }
};

// Waits on state, with a bound so that a broken test fails instead of hanging.
void waitUntil(const std::function<bool()>& condition) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
}

// A take's preparation and the Models pane's Download of one model at once: the Hub sends the
// file once, the second asker joins the transfer where it stands, and both get the model.
TEST_F(GgmlWhisperRuntimeTest, TwoAskersOfOneModelShareOneTransfer) {
    held = true;
    WhisperTranscriber take("base", "en", runtime, dir.path());
    WhisperTranscriber pane("base", "en", runtime, dir.path());
    WatchedReports takeSaw, paneSaw;
    auto taken = std::async(std::launch::async, [&] {
        return take.prepare({[&](const ModelDownloadProgress& p) { takeSaw.add(p); }}, {});
    });
    waitUntil([&] { return takeSaw.downloadedBytes() > 0; });
    ASSERT_GT(takeSaw.downloadedBytes(), 0);
    auto asked = std::async(std::launch::async, [&] {
        return pane.prepare({[&](const ModelDownloadProgress& p) { paneSaw.add(p); }}, {});
    });
    // The joiner sees how far the transfer is, not a start from nothing: where the Hub pauses, both
    // stand at the same byte.
    const auto half = static_cast<std::int64_t>(model.size() / 2);
    waitUntil([&] { return paneSaw.downloadedBytes() == half; });
    EXPECT_EQ(paneSaw.downloadedBytes(), half);
    EXPECT_EQ(takeSaw.downloadedBytes(), half);
    release->open();
    EXPECT_TRUE(taken.get());
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(takeSaw.downloadedBytes(), static_cast<std::int64_t>(model.size()));
    EXPECT_EQ(paneSaw.downloadedBytes(), static_cast<std::int64_t>(model.size()));
    EXPECT_TRUE(takeSaw.neverWentBack());
    EXPECT_TRUE(paneSaw.neverWentBack());
}

// The first asker giving up (a take ended by Escape) leaves the transfer to the one still
// waiting; once nobody waits, it stops and leaves no partial file.
TEST_F(GgmlWhisperRuntimeTest, ATransferGoesOnWhileAnyoneWaitsForIt) {
    held = true;
    WhisperTranscriber take("base", "en", runtime, dir.path());
    WhisperTranscriber pane("base", "en", runtime, dir.path());
    WatchedReports takeSaw, paneSaw;
    std::stop_source takeStop;
    auto taken = std::async(std::launch::async, [&] {
        return take.prepare({[&](const ModelDownloadProgress& p) { takeSaw.add(p); }}, takeStop.get_token());
    });
    waitUntil([&] { return takeSaw.downloadedBytes() > 0; });
    auto asked = std::async(std::launch::async, [&] {
        return pane.prepare({[&](const ModelDownloadProgress& p) { paneSaw.add(p); }}, {});
    });
    waitUntil([&] { return paneSaw.downloadedBytes() > 0; });
    takeStop.request_stop();
    EXPECT_FALSE(taken.get());
    release->open();
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(requests.load(), 1);

    // Alone and stopped, the transfer ends and puts no half-written model in place (what it
    // fetched stays hidden beside it, for the next transfer to resume).
    const auto folder = WhisperRuntimeOptions::repositoryFolder(dir.path());
    fs::remove(folder / "ggml-base.bin");
    fs::remove(folder / ".ggml-base.bin.listed");
    release.emplace();
    WhisperTranscriber alone("base", "en", runtime, dir.path());
    WatchedReports aloneSaw;
    std::stop_source aloneStop;
    auto stopped = std::async(std::launch::async, [&] {
        return alone.prepare({[&](const ModelDownloadProgress& p) { aloneSaw.add(p); }}, aloneStop.get_token());
    });
    waitUntil([&] { return aloneSaw.downloadedBytes() > 0; });
    aloneStop.request_stop();
    EXPECT_FALSE(stopped.get());
    release->open();
    EXPECT_FALSE(fs::exists(folder / "ggml-base.bin"));
    EXPECT_EQ(requests.load(), 2);
}

// The fixture model with a NaN in its first weight ("encoder.conv1.weight", half precision).
std::string withNaN(std::string bytes) {
    const auto firstData = static_cast<std::size_t>(WhisperFixture::integers("layout.txt").at(0)) + 12 + 12 + 20;
    bytes[firstData] = '\x00';
    bytes[firstData + 1] = '\x7e';
    return bytes;
}

TEST_F(GgmlWhisperRuntimeTest, AModelThatDoesNotLoadIsFetchedAgainOnlyWhenOursAndNotTheHubs) {
    test::LogCapture logs;
    const auto repository = WhisperRuntimeOptions::repositoryFolder(dir.path());
    fs::create_directories(repository);
    // Put there by hand, not by our download: held to the Hub's listing before it is loaded, it is
    // not the Hub's, so it stays, and the person is told to move it.
    std::ofstream(repository / "ggml-base.bin", std::ios::binary) << withNaN(model);
    WhisperTranscriber engine("base", "en", runtime, dir.path());
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::present);
    EXPECT_FALSE(engine.prepare({}));
    EXPECT_TRUE(fs::exists(repository / "ggml-base.bin"));
    EXPECT_EQ(requests.load(), 0) << "only the listing is asked";
    const auto lines = logs.messages("stt.whisper");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("whisper model file ") && line.ends_with("is not the Hub's and no record of ours knows it; kept");
    }));
    fs::rename(repository / "ggml-base.bin", repository / "mine.bin");
    EXPECT_TRUE(engine.prepare({}));
    EXPECT_EQ(requests.load(), 1);

    // Our download damaged on disk (its time kept, as bit rot leaves it): the take lets the model
    // go, finds the bytes are not the Hub's, and fetches the file again and runs on it.
    const auto time = fs::last_write_time(repository / "ggml-base.bin");
    std::ofstream(repository / "ggml-base.bin", std::ios::binary | std::ios::trunc) << withNaN(model);
    fs::last_write_time(repository / "ggml-base.bin", time);
    EXPECT_TRUE(engine.prepare({}));
    EXPECT_EQ(requests.load(), 2);

    // Served so, the Hub's own file is kept and not fetched again (it would be the same); one that
    // is not what the Hub vouches for is never kept.
    {
        std::lock_guard lock(servedMutex);
        served["ggml-small.bin"] = withNaN(model);
        served["ggml-medium.bin"] = model;
    }
    std::vector<std::string> reasons;
    WhisperTranscriber small("small", "en", runtime, dir.path());
    EXPECT_FALSE(small.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
    EXPECT_EQ(reasons, std::vector<std::string>{"the Hub's Whisper model file is of a type this version cannot read"});
    const int fetched = requests.load();
    EXPECT_FALSE(small.prepare({}));
    EXPECT_EQ(requests.load(), fetched);
    EXPECT_TRUE(fs::exists(repository / "ggml-small.bin"));
    {
        std::lock_guard lock(servedMutex);
        vouchedFor = "another file";
    }
    EXPECT_EQ(describe(failure({}, "medium")), "the download was damaged — try again");
    EXPECT_FALSE(fs::exists(repository / "ggml-medium.bin"));
}

TEST_F(GgmlWhisperRuntimeTest, PipelinesLoadOnlyWholeModelsAndStopWhenUnloadedOrCancelled) {
    WhisperPipelineConfiguration configuration;
    configuration.model = "base";
    configuration.downloadBase = dir.path();
    auto missing = runtime->makePipeline(configuration, {}, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(describe(missing.error()), "no Whisper base model on this computer");

    const auto folder = dir / "mine";
    fs::create_directories(folder);
    std::ofstream(folder / "ggml-base.bin", std::ios::binary) << model.substr(0, 1000);
    configuration.modelFolder = folder.string();
    test::LogCapture logs;
    auto broken = runtime->makePipeline(configuration, {}, {});
    ASSERT_FALSE(broken.has_value());
    // The person reads what to do; the path and the reader's account go to the log. The file of
    // the person's own folder stays.
    EXPECT_EQ(describe(broken.error()),
              "the Whisper model file in the chosen folder is damaged or not a Whisper model — choose another");
    ASSERT_FALSE(logs.messages("stt.whisper").empty());
    const auto logged = logs.messages("stt.whisper").back();
    EXPECT_TRUE(logged.contains((folder / "ggml-base.bin").string()) && logged.contains("the header declares at least"))
        << logged;
    EXPECT_TRUE(fs::exists(folder / "ggml-base.bin"));

    std::ofstream(folder / "ggml-base.bin", std::ios::binary | std::ios::trunc) << model;
    auto pipe = runtime->makePipeline(configuration, {}, {});
    ASSERT_TRUE(pipe.has_value()) << describe(pipe.error());

    // A file is read like a clip; short decodings keep this quick.
    const CapturedAudio clip(WhisperFixture::floats("audio.f32"), 16000);
    const auto wav = clip.wavData();
    std::ofstream(dir / "clip.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                             static_cast<std::streamsize>(wav.size()));
    auto options = WhisperRuntimeOptions::dictationDecodingOptions("en", 4);
    const auto fromFile = (*pipe)->transcribe(dir / "clip.wav", options, {});
    ASSERT_TRUE(fromFile.has_value()) << describe(fromFile.error());
    ASSERT_EQ(fromFile->size(), 1u);
    EXPECT_EQ((*fromFile)[0].timings.totalDecodingWindows, 1);
    EXPECT_NEAR((*fromFile)[0].timings.inputAudioSeconds, 2.5, 1e-3);
    EXPECT_EQ((*pipe)->transcribe(clip.samples, options, {}), fromFile);  // deterministic

    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = (*pipe)->transcribe(clip.samples, options, stop.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(isCancellation(cancelled.error()));

    (*pipe)->unloadModels();
    EXPECT_FALSE((*pipe)->transcribe(clip.samples, options, {}).has_value());
}

}  // namespace speech_GgmlWhisperRuntimeTests
using namespace speech_GgmlWhisperRuntimeTests;
}  // namespace quorlane
