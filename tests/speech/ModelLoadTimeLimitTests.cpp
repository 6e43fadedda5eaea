#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WhisperFixture.hpp"
#include "conformer/ConformerFixture.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "speech/WhisperTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_ModelLoadTimeLimitTests {

namespace fs = std::filesystem;
using Phase = ModelDownloadProgress::Phase;

// A Hub on 127.0.0.1 that serves one file under any repository, vouched for by its listing and
// its ETag.
class OneFileHub {
public:
    OneFileHub(std::string fileName, std::string bytes) : fileName_(std::move(fileName)), bytes_(std::move(bytes)) {
        Sha256 digest;
        digest.update(bytes_);
        digest_ = digest.finishHex();
        server_.routes().Get(R"(/api/models/(.+)/tree/main)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"([{"type":"file","path":")" + fileName_ + R"(","size":)" + std::to_string(bytes_.size()) +
                                     R"(,"lfs":{"oid":")" + digest_ + R"(","size":)" + std::to_string(bytes_.size()) + "}}]",
                                 "application/json");
        });
        server_.routes().Get(R"(/(.+)/resolve/main/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.matches[2].str() != fileName_) {
                response.status = 404;
                return;
            }
            response.set_header("X-Linked-Etag", "\"" + digest_ + "\"");
            response.set_content(bytes_, "application/octet-stream");
        });
        server_.start();
    }
    std::string url() { return server_.url(""); }

private:
    std::string fileName_;
    std::string bytes_;
    std::string digest_;
    test::LocalHTTPServer server_;
};

// The engine under test, with a way to wait for its own preparation to end: a preparation that
// ran out of time goes on (and winds down) after the limited call has answered.
class Awaited final : public Transcribing {
public:
    explicit Awaited(std::shared_ptr<Transcribing> inner) : inner_(std::move(inner)) {}
    SpeechToTextBackend backend() const override { return inner_->backend(); }
    bool prepare(std::stop_token stop) override { return prepare(ModelDownloadProgressReporter::discarding(), stop); }
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
        const bool prepared = inner_->prepare(onProgress, stop);
        ended_.set_value();
        return prepared;
    }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override {
        return inner_->transcribe(audio, stop);
    }
    void awaitEnd() { ended_.get_future().wait(); }

private:
    std::shared_ptr<Transcribing> inner_;
    std::promise<void> ended_;
};

// Each on-device engine fetches its model, then loads it: the load counts against the
// preparation's limit from the last byte on, and what a take shows leaves "downloading" there.
// The load here takes "2 s" on the test's clock (the clock moves at the first report after the
// transfer) against a limit of 1 s.
TEST(ModelLoadTimeLimit, ALoadPastTheLimitEndsTheSameWayForEveryEngineAndNothingFetchedIsLost) {
    const auto transport = [] { return std::make_shared<CurlHTTPTransport>(); };
    struct Case {
        const char* name;
        std::string fileName;
        std::string bytes;
        // The engine over a folder and a Hub; the path of its model file below the folder.
        std::function<std::shared_ptr<Transcribing>(const fs::path&, const std::string&)> engine;
        fs::path file;
    };
    const std::string parakeet =
        test::ConformerFixture::text(test::ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "model.gguf");
    const Case cases[] = {
        {"Parakeet", "parakeet-tdt-0.6b-v3.q8_0.gguf", parakeet,
         [&](const fs::path& dir, const std::string& hub) {
             return std::make_shared<ParakeetTranscriber>(
                 std::make_shared<ParakeetConformerRuntime>(dir / "data", transport, hub, 1,
                                                            static_cast<std::int64_t>(parakeet.size())),
                 SpeechEngineLocations{dir / "models", dir / "data"});
         },
         "models/speech-runtime/models/parakeet-tdt-0.6b-v3/parakeet-tdt-0.6b-v3.q8_0.gguf"},
        {"Nemotron", "nemotron-speech-streaming-en-0.6b.q8_0.gguf",
         test::ConformerFixture::text(
             test::ConformerFixture::make("nemotron-small", "nemotron --seed 5 --max-symbols 3", 0) / "model.gguf"),
         [&](const fs::path& dir, const std::string& hub) {
             return std::make_shared<NemotronTranscriber>(std::make_shared<GgufNemotronRuntime>(transport, hub, dir / "data", 1),
                                                          SpeechEngineLocations{dir / "models", dir / "data"});
         },
         "models/models/nvidia/nemotron-speech-streaming-en-0.6b/nemotron-speech-streaming-en-0.6b.q8_0.gguf"},
        {"Whisper", "ggml-base.bin", test::WhisperFixture::text(test::WhisperFixture::model()),
         [&](const fs::path& dir, const std::string& hub) {
             return std::make_shared<WhisperTranscriber>("base", std::nullopt,
                                                         std::make_shared<GgmlWhisperRuntime>(transport, hub, 1),
                                                         dir / "models");
         },
         "models/models/ggerganov/whisper.cpp/ggml-base.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        test::TempDir dir;
        OneFileHub hub(c.fileName, c.bytes);
        const auto clock = std::make_shared<ManualClock>();
        const auto engine = std::make_shared<Awaited>(c.engine(dir.path(), hub.url()));

        std::mutex mutex;
        std::vector<ModelDownloadProgress> reports;
        std::vector<std::string> reasons;
        bool transferred = false;
        const ModelDownloadProgressReporter reporter{
            [&](const ModelDownloadProgress& progress) {
                bool loadStarts = false;
                {
                    std::lock_guard lock(mutex);
                    reports.push_back(progress);
                    if (progress.phase == Phase::downloading) transferred = true;
                    else loadStarts = std::exchange(transferred, false);
                }
                if (loadStarts) clock->advance(std::chrono::seconds(2));
            },
            [&](const std::string& reason) {
                std::lock_guard lock(mutex);
                reasons.push_back(reason);
            }};
        EXPECT_FALSE(TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine, reporter, {}, clock, 1.0));
        engine->awaitEnd();

        std::lock_guard lock(mutex);
        EXPECT_EQ(reasons, std::vector<std::string>{"loading the model took longer than 1 s"});
        // The last byte is followed by the loading phase, which is what a take's status shows next.
        std::size_t lastByte = reports.size();
        for (std::size_t i = 0; i < reports.size(); ++i)
            if (reports[i].phase == Phase::downloading) lastByte = i;
        ASSERT_LT(lastByte + 1, reports.size());
        EXPECT_EQ(reports[lastByte].completedBytes, static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(reports[lastByte + 1].phase, Phase::loading);
        // A time-out throws nothing away that was fetched.
        EXPECT_EQ(fs::file_size(dir.path() / c.file), c.bytes.size());
    }
}

}  // namespace speech_ModelLoadTimeLimitTests
}  // namespace quorlane
