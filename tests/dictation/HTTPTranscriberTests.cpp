/*
 * Runs the HTTP speech engine against a real local server and checks both ends of the exchange.
 * The fixture starts a server whose handler stores what arrives and answers with the status and
 * reply the test has set; engine() points a transcriber at it through a transport that keeps the
 * last request. Tests can thus compare the exact bytes sent with the parts the server parsed.
 * Later tests cover failures, time-outs and the notices made from them, and the managed wrapper
 * around the engine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "dictation/HTTPTranscriber.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "dictation/RecoveredAudioReprocessing.hpp"
#include "dictation/SttFailure.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace dictation_HTTPTranscriberTests {

using test::LocalHTTPServer;
using test::ScopedEnv;

// What the server received.
struct Received {
    // The handler writes these fields on a server thread while the test reads them, so both sides
    // hold this mutex.
    std::mutex mutex;
    std::string path;
    std::string contentType;
    std::string authorization = "<none>";
    httplib::MultipartFormDataMap parts;
};

// Sends through the real transport and keeps the last request, for its exact bytes.
class RecordingTransport final : public HTTPTransport {
public:
    std::expected<HTTPResponse, HTTPError> data(const HTTPRequest& request, std::stop_token stop) override {
        {
            // The copy is taken before sending, so last() has the request even when the transfer
            // fails, and the lock is released first so that it is not held during the network
            // wait.
            std::lock_guard lock(mutex_);
            last_ = request;
        }
        return curl_.data(request, stop);
    }
    HTTPRequest last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    CurlHTTPTransport curl_;
    std::mutex mutex_;
    HTTPRequest last_;
};

// The handler reads status and reply without a lock, so change them between requests, not during
// one.
class HTTPTranscriberTest : public ::testing::Test {
protected:
    LocalHTTPServer server;
    Received received;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    int status = 200;
    std::string reply = R"({"text":"  hello  world \n","language":"en"})";

    void SetUp() override {
        // Registered before the server starts, so the route exists when the first request comes.
        // The path is the /v1 of the base URL plus the client's own /audio/transcriptions.
        server.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(received.mutex);
                received.path = request.path;
                received.parts = request.files;
                received.contentType = request.get_header_value("Content-Type");
                if (request.has_header("Authorization")) received.authorization = request.get_header_value("Authorization");
            }
            response.status = status;
            response.set_content(reply, "application/json");
        });
        server.start();
    }

    // An empty key makes the transcriber look at its backend's environment variable. The check is
    // EXPECT because ASSERT returns without a value and would not compile here.
    HTTPTranscriber engine(SpeechToTextBackend backend, std::string key = "") {
        const APIEndpointConfig api{"http://127.0.0.1:" + std::to_string(server.port()) + "/v1", std::move(key),
                                    "whisper-large"};
        auto made = HTTPTranscriber::forEndpoint(backend, api, transport);
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    std::string authorization() {
        std::lock_guard lock(received.mutex);
        return received.authorization;
    }
};

// The duration is given by hand: three samples at 16 kHz last far less than 2.5 s, so a result
// with 2.5 must have taken it from the clip.
const CapturedAudio clip({0.5f, -1.5f, 0.0f}, 16000, 2.5);

TEST_F(HTTPTranscriberTest, UploadsTheClipAsOneWavFileAndTrimsTheReply) {
    auto http = engine(SpeechToTextBackend::localAPI);
    const auto result = http.transcribeResult(clip, {});
    ASSERT_TRUE(result) << describe(result.error());
    // White space inside the text stays; the provider's language is not taken.
    EXPECT_EQ(*result, (SpeechTranscriptResult{"hello  world", SpeechToTextBackend::localAPI, 2.5, std::nullopt,
                                               std::nullopt}));

    const auto wavBytes = clip.wavData();
    const std::string wav(wavBytes.begin(), wavBytes.end());
    // Each sample takes 2 bytes, 44 + 3 * 2 = 50, so the number in the boundary follows the size
    // of the file. Nothing in it is random, which allows a comparison of the entire body.
    const std::string boundary = "quorlane-50-boundary";  // 44 header bytes and 3 samples
    EXPECT_EQ(transport->last().body, "--" + boundary +
                                          "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large\r\n"
                                          "--" + boundary +
                                          "\r\nContent-Disposition: form-data; name=\"file\"; "
                                          "filename=\"quorlane-dictation.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
                                          wav + "\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(transport->last().timeout.count(), 30.0);

    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.path, "/v1/audio/transcriptions");
    EXPECT_EQ(received.contentType, "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(received.parts.find("model")->second.content, "whisper-large");
    EXPECT_EQ(received.parts.find("file")->second.filename, "quorlane-dictation.wav");
    EXPECT_EQ(received.parts.find("file")->second.content_type, "audio/wav");
    EXPECT_EQ(received.parts.find("file")->second.content, wav);
}

TEST_F(HTTPTranscriberTest, KeysComeFromTheStoreOrTheBackendsOwnVariable) {
    struct Case {
        const char* name;
        SpeechToTextBackend backend;
        const char* stored;
        const char* sttVariable;
        const char* openAIVariable;
        std::string expected;
    };
    using enum SpeechToTextBackend;
    const Case cases[]{
        {"stored key wins", remoteAPI, "sk-stored", "sk-stt", "sk-openai", "Bearer sk-stored"},
        {"remote reads OPENAI_API_KEY", remoteAPI, "", "sk-stt", "sk-openai", "Bearer sk-openai"},
        {"remote never reads the local variable", remoteAPI, "", "sk-stt", nullptr, "<none>"},
        {"local reads QUORLANE_STT_API_KEY", localAPI, "", "sk-stt", "sk-openai", "Bearer sk-stt"},
        {"local never reads OPENAI_API_KEY", localAPI, "", nullptr, "sk-openai", "<none>"},
        {"an empty variable counts as none", localAPI, "", "", "sk-openai", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are controlled in every row, so a key in the developer's own environment
        // cannot decide the result. The engine is built and used within their scope.
        ScopedEnv stt("QUORLANE_STT_API_KEY", c.sttVariable);
        ScopedEnv openAI("OPENAI_API_KEY", c.openAIVariable);
        {
            std::lock_guard lock(received.mutex);
            // The handler writes this field when the header is there and leaves it alone
            // otherwise; without the reset the third row would still see the second row's Bearer
            // sk-openai.
            received.authorization = "<none>";
        }
        ASSERT_TRUE(engine(c.backend, c.stored).transcribe(clip, {}));
        EXPECT_EQ(authorization(), c.expected);
    }
}

TEST_F(HTTPTranscriberTest, FailuresAreTheClientsErrors) {
    auto http = engine(SpeechToTextBackend::remoteAPI);

    status = 503;
    auto failed = http.transcribe(clip, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<OpenAIClientError>(failed.error()), OpenAIClientError::http(503));

    status = 200;
    // Valid JSON, but without a text field: that is a malformed response, whereas an empty text
    // further down is a success with nothing heard.
    reply = R"({"transcript":"hi"})";
    failed = http.transcribe(clip, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<OpenAIClientError>(failed.error()), OpenAIClientError::malformedResponse());

    reply = R"({"text":""})";
    EXPECT_EQ(http.transcribe(clip, {}).value(), "");

    std::stop_source stop;
    // The stop is requested before the call, so the error must come out as a cancellation and not
    // as a transport failure.
    stop.request_stop();
    failed = http.transcribe(clip, stop.get_token());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(isCancellation(failed.error()));

    // Nobody listens: preparing still succeeds without contacting anything; transcribing fails.
    const APIEndpointConfig down{"http://127.0.0.1:1/v1", "", "m"};
    auto unreachable = *HTTPTranscriber::forEndpoint(SpeechToTextBackend::localAPI, down, transport);
    EXPECT_TRUE(unreachable.prepare({}));
    // The endpoint has not been contacted, so the assets stay unknown even after prepare() has
    // succeeded.
    EXPECT_EQ(unreachable.readiness().assets, SpeechEngineReadiness::Assets::unknown);
    failed = unreachable.transcribe(clip, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<OpenAIClientError>(failed.error()).kind, OpenAIClientError::Kind::transport);

    EXPECT_FALSE(HTTPTranscriber::forEndpoint(SpeechToTextBackend::localAPI, APIEndpointConfig::empty(),
                                              std::make_shared<CurlHTTPTransport>()));
}

// An endpoint that takes the clip and answers after the time-out is slow, not unreachable: the
// take's notice and a reprocessing's say so. The engine is built with a short time-out of its
// own; the product's stays 30 s, and the notices name that.
TEST_F(HTTPTranscriberTest, ASlowEndpointIsSaidAsSlowByTheTakeAndByTheReprocessing) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    server.routes().Post("/slow/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        // Holds the reply well past the client's 300 ms; the bound of 20 s frees the server thread
        // if the release does not come.
        released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        response.set_content(R"({"text":"late"})", "application/json");
    });
    const auto releaseServer = [&] {
        {
            // The flag changes under the mutex so that a handler between testing it and going to
            // sleep cannot miss the wake-up.
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    const APIEndpointConfig api{"http://127.0.0.1:" + std::to_string(server.port()) + "/slow", "", "m"};
    // Built directly, since forEndpoint() gives the 30 s time-out seen above, longer than the
    // server holds its reply, and the request would then succeed.
    auto slow = std::make_shared<HTTPTranscriber>(
        SpeechToTextBackend::localAPI, OpenAICompatibleClient(*api.url(), std::nullopt, std::chrono::milliseconds(300), transport),
        "m");
    const auto failed = slow->transcribe(clip, {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::get<OpenAIClientError>(failed.error()).isTimedOut());
    EXPECT_EQ(SttFailure::transcription(TranscriptionError{failed.error()}, true).notice(),
              "The speech endpoint did not answer within 30 s — Audio kept — Reprocess Previous Audio in the menu");

    const auto gathered = RecoveredAudioReprocessing::candidates({slow}, std::make_shared<const CapturedAudio>(clip), false);
    // Released after both requests: the reprocessing sends the clip again, and an earlier release
    // would let that attempt succeed with the text "late".
    releaseServer();
    EXPECT_TRUE(gathered.candidates.empty());
    EXPECT_EQ(gathered.failureReasons,
              std::vector<std::string>{"the speech endpoint did not answer within 30 s; the audio is kept"});

    // Nobody listens: that one is unreachable.
    const APIEndpointConfig down{"http://127.0.0.1:1/v1", "", "m"};
    const auto refused = HTTPTranscriber::forEndpoint(SpeechToTextBackend::localAPI, down, transport)->transcribe(clip, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(SttFailure::transcription(TranscriptionError{refused.error()}, true).notice(),
              "Speech endpoint unreachable — Audio kept — Reprocess Previous Audio in the menu");
}

TEST_F(HTTPTranscriberTest, RunsBehindTheManagedWrapperWithoutLeases) {
    auto registry = std::make_shared<SpeechModelResourceRegistry>();
    auto managed = ManagedTranscriber::create(std::make_shared<HTTPTranscriber>(engine(SpeechToTextBackend::localAPI)),
                                              registry);
    EXPECT_TRUE(managed->prepare({}));
    EXPECT_TRUE(managed->readiness().prepared);
    EXPECT_EQ(managed->transcribe(clip, {}).value(), "hello  world");
    // The engine works without a local model, so neither prepare() nor transcribe() may leave an
    // operation in the registry.
    EXPECT_EQ(registry->operationCount(), 0u);
}

}  // namespace
using namespace dictation_HTTPTranscriberTests;
}  // namespace quorlane
