#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/Json.hpp"
#include "inference/OpenAIInferenceTransport.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "support/FakeHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace rewrite_TranscriptPostProcessorTests {

using namespace std::chrono_literals;
using Backend = TranscriptProcessingConfiguration::Backend;
using Kind = TranscriptProcessingStatus::Kind;
using test::Gate;

constexpr const char* dictated = "so um the meeting is at three";

// A streamed chat reply whose text is `content`, as an OpenAI-compatible server sends it.
std::string eventStream(const std::string& content) {
    const nlohmann::json chunk{{"choices", {{{"delta", {{"content", content}}}}}}};
    return "data: " + dumpJson(chunk) + "\n\ndata: [DONE]\n\n";
}

// An on-device model for the tests: answers `reply` once `release` opens.
struct ScriptedModel final : InferenceTransport {
    struct Gates {
        Gate arrived;
        Gate release;
        Gate destroyed;
    };
    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    std::string reply;
    bool available = true;
    bool waitForRelease = false;
    std::atomic<int> availabilityChecks{0};

    ~ScriptedModel() override { gates->destroyed.open(); }
    using InferenceTransport::infer;
    std::string label() const override { return "on-device"; }
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest&, std::stop_token) override {
        gates->arrived.open();
        if (waitForRelease) gates->release.wait();
        return WireResponse{reply, std::nullopt};
    }
    bool isAvailable() override {
        ++availabilityChecks;
        return available;
    }
};

// Reaches the transport choice without sending anything.
struct InspectableProcessor : TranscriptPostProcessor {
    using TranscriptPostProcessor::TranscriptPostProcessor;
    using TranscriptPostProcessor::transport;
};

TranscriptProcessingConfiguration endpointConfig(Backend backend, std::string baseURL, std::string key = "") {
    TranscriptProcessingConfiguration config;
    config.enabled = true;
    config.backend = backend;
    config.api = APIEndpointConfig{std::move(baseURL), std::move(key), "rewriter"};
    config.timeout = 30;
    return config;
}

class TranscriptPostProcessorTest : public ::testing::Test {
protected:
    void TearDown() override { release.open(); }

    std::unique_ptr<TranscriptPostProcessor> makeProcessor(InferenceTransportFactory factory = noInferenceTransport) {
        return std::make_unique<TranscriptPostProcessor>(std::move(factory), std::make_shared<CurlHTTPTransport>(), clock,
                                                         clock);
    }

    // Serves every chat request with a streamed reply of `content`.
    void serve(std::string content) {
        server.routes().Post("/v1/chat/completions", [this, content](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(seenMutex);
                seenBody = request.body;
            }
            response.set_content(eventStream(content), "text/event-stream");
        });
        server.start();
    }

    std::string localURL() const { return server.url("/v1"); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Gate arrived;
    Gate release;
    std::mutex seenMutex;
    std::string seenBody;
    test::LocalHTTPServer server;
};

TEST_F(TranscriptPostProcessorTest, ReadsTheEndpointsReply) {
    struct Case {
        const char* name;
        std::string content;
        TranscriptProcessingStatus status;
        std::string output;
    };
    const std::vector<Case> cases{
        {"valid", R"({"transcript":"The meeting is at three."})", TranscriptProcessingStatus::changed(),
         "The meeting is at three."},
        {"prose around the payload", R"(Sure! {"transcript":"The meeting is at three."})",
         TranscriptProcessingStatus::changed(), "The meeting is at three."},
        {"same text", R"({"transcript":"so um the meeting is at three"})", TranscriptProcessingStatus::unchanged(),
         dictated},
        {"trailing space differs", R"({"transcript":"so um the meeting is at three "})",
         TranscriptProcessingStatus::changed(), std::string(dictated) + " "},
        {"two payloads", R"({"transcript":"A"} {"transcript":"B"})", TranscriptProcessingStatus::invalidResponse(),
         dictated},
        {"wrong type", R"({"transcript":5})", TranscriptProcessingStatus::invalidResponse(), dictated},
        {"empty", "", TranscriptProcessingStatus::emptyResponse(), dictated},
        {"blank payload", R"({"transcript":" "})", TranscriptProcessingStatus::emptyResponse(), dictated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LocalHTTPServer local;
        local.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(eventStream(c.content), "text/event-stream");
        });
        local.start();
        auto processor = makeProcessor();
        const auto traced = processor->tracedProposal(dictated, endpointConfig(Backend::localAPI, local.url("/v1")));
        EXPECT_EQ(traced.result.status, c.status);
        EXPECT_EQ(traced.result.output, c.output);
        EXPECT_EQ(traced.result.original, dictated);
        EXPECT_EQ(traced.result.backendLabel, "local-transcript");
        EXPECT_EQ(traced.trace.rawResponse, c.content);
        EXPECT_EQ(processor->process(dictated, endpointConfig(Backend::localAPI, local.url("/v1"))), c.output);
    }
}

TEST_F(TranscriptPostProcessorTest, SendsTheComposedRequest) {
    serve(R"({"transcript":"Done."})");
    auto config = endpointConfig(Backend::localAPI, localURL());
    config.systemPrompt = "Clean it.";
    config.userPromptTemplate = "Fix: {{transcript}}";
    const auto traced = makeProcessor()->tracedProposal(dictated, config, "shorter");
    ASSERT_EQ(traced.result.status, TranscriptProcessingStatus::changed());

    std::lock_guard lock(seenMutex);
    const auto body = nlohmann::json::parse(seenBody);
    EXPECT_EQ(body["model"], "rewriter");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"][0]["content"][0]["text"], traced.trace.request.systemPrompt);
    EXPECT_EQ(body["messages"][1]["content"][0]["text"], std::string("Fix: ") + dictated);
    EXPECT_TRUE(traced.trace.request.systemPrompt.find("BEGIN USER DIRECTION\nshorter\nEND USER DIRECTION") !=
                std::string::npos);
}

TEST_F(TranscriptPostProcessorTest, FailuresKeepTheTextAndNoSecretReachesTheLog) {
    server.routes().Post(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("{\"error\":\"boom\"}", "application/json");
    });
    server.start();
    test::LogCapture logs;
    const std::string base = "http://someone:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/v1?token=abc123";
    const auto result = makeProcessor()->proposal(dictated, endpointConfig(Backend::localAPI, base, "sk-secret-key"));
    EXPECT_EQ(result.status.kind, Kind::failed);
    EXPECT_EQ(result.output, dictated);
    EXPECT_EQ(logs.messages("stt.postprocess"),
              std::vector<std::string>{"transcript rewrite failed via local-transcript: " + result.status.message +
                                       "; preserving original"});
    const std::string all = logs.all() + result.status.message;
    for (const char* secret : {"sk-secret", "hunter2", "someone", "abc123", "Bearer", "Authorization"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;

    // A server that does not answer at all.
    int closedPort = 0;
    {
        test::LocalHTTPServer gone;
        gone.start();
        closedPort = gone.port();
    }
    const auto unreachable = makeProcessor()->proposal(
        dictated, endpointConfig(Backend::localAPI, "http://127.0.0.1:" + std::to_string(closedPort) + "/v1"));
    EXPECT_EQ(unreachable.status.kind, Kind::failed);
    EXPECT_EQ(unreachable.output, dictated);
}

TEST_F(TranscriptPostProcessorTest, HTTPErrorStatusIsAFailureWithItsCode) {
    server.routes().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
    });
    server.start();
    const auto result = makeProcessor()->proposal(dictated, endpointConfig(Backend::localAPI, localURL()));
    EXPECT_EQ(result.status, TranscriptProcessingStatus::failed("HTTP status 500"));
    EXPECT_EQ(result.output, dictated);
}

TEST_F(TranscriptPostProcessorTest, ASlowReplyTimesOutAndIsDropped) {
    server.routes().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
        arrived.open();
        release.wait();
        response.set_content(eventStream(R"({"transcript":"too late"})"), "text/event-stream");
    });
    server.start();
    test::LogCapture logs;
    auto processor = makeProcessor();
    auto attempt = std::async(std::launch::async, [&] {
        return processor->tracedProposal(dictated, endpointConfig(Backend::localAPI, localURL()));
    });
    ASSERT_TRUE(arrived.wait());
    clock->advance(29999ms);
    EXPECT_EQ(attempt.wait_for(0s), std::future_status::timeout);
    clock->advance(1ms);
    const auto traced = attempt.get();
    EXPECT_EQ(traced.result.status, TranscriptProcessingStatus::timedOut());
    EXPECT_EQ(traced.result.output, dictated);
    EXPECT_EQ(traced.trace.rawResponse, std::nullopt);
    EXPECT_EQ(traced.trace.elapsed, 30.0);
    EXPECT_EQ(logs.messages("stt.postprocess"),
              std::vector<std::string>{"transcript rewrite timed out via local-transcript; preserving original"});
}

TEST_F(TranscriptPostProcessorTest, CancellingEndsTheAttemptAtOnce) {
    server.routes().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
        arrived.open();
        release.wait();
        response.set_content(eventStream(R"({"transcript":"too late"})"), "text/event-stream");
    });
    server.start();
    test::LogCapture logs;
    auto processor = makeProcessor();
    std::stop_source stop;
    auto attempt = std::async(std::launch::async, [&] {
        return processor->proposal(dictated, endpointConfig(Backend::localAPI, localURL()), std::nullopt,
                                   stop.get_token());
    });
    ASSERT_TRUE(arrived.wait());
    stop.request_stop();
    const auto result = attempt.get();
    EXPECT_EQ(result.status, TranscriptProcessingStatus::cancelled());
    EXPECT_EQ(result.output, dictated);
    EXPECT_TRUE(logs.messages("stt.postprocess").empty());

    std::stop_source early;
    early.request_stop();
    EXPECT_EQ(processor->proposal(dictated, endpointConfig(Backend::localAPI, localURL()), std::nullopt, early.get_token())
                  .status,
              TranscriptProcessingStatus::cancelled());
}

TEST_F(TranscriptPostProcessorTest, ATimedOutTurnOwnsItsTransportUntilItEnds) {
    auto model = std::make_shared<ScriptedModel>();
    model->waitForRelease = true;
    model->reply = R"({"transcript":"late"})";
    const auto gates = model->gates;
    const std::weak_ptr<ScriptedModel> watched = model;
    auto processor = makeProcessor([model](std::string_view, ModelModality) { return model; });
    model.reset();

    TranscriptProcessingConfiguration config;
    config.enabled = true;
    config.backend = Backend::mlx;
    config.modelID = "some/model";
    config.timeout = 5;
    auto attempt = std::async(std::launch::async, [&] { return processor->proposal(dictated, config); });
    ASSERT_TRUE(gates->arrived.wait());
    clock->advance(5s);
    const auto result = attempt.get();
    EXPECT_EQ(result.status, TranscriptProcessingStatus::timedOut());
    EXPECT_EQ(result.backendLabel, "on-device");

    processor.reset();  // the service and its cache are gone; the turn still runs
    EXPECT_FALSE(watched.expired());
    gates->release.open();
    EXPECT_TRUE(gates->destroyed.wait());  // the late turn let go of the model
}

TEST_F(TranscriptPostProcessorTest, StatusesBeforeAnyModelIsAsked) {
    test::LogCapture logs;
    auto processor = makeProcessor();

    auto disabled = endpointConfig(Backend::localAPI, "http://127.0.0.1:9/v1");
    disabled.enabled = false;
    const auto off = processor->tracedProposal("   ", disabled);
    EXPECT_EQ(off.result.status, TranscriptProcessingStatus::disabled());
    EXPECT_EQ(off.result.output, "   ");
    EXPECT_EQ(off.result.backendLabel, std::nullopt);
    EXPECT_TRUE(off.trace.request.systemPrompt.ends_with(TranscriptPostProcessor::responseProtocol()));

    auto invalid = endpointConfig(Backend::localAPI, "http://127.0.0.1:9/v1");
    invalid.userPromptTemplate = "Fix: {{text}}";
    EXPECT_EQ(processor->proposal(dictated, invalid).status,
              TranscriptProcessingStatus::invalidRequest(std::string(TranscriptPostProcessor::unknownVariableMessage)));

    const auto unavailable = processor->proposal(dictated, endpointConfig(Backend::localAPI, "https://example.com/v1"));
    EXPECT_EQ(unavailable.status, TranscriptProcessingStatus::unavailable());
    EXPECT_EQ(unavailable.output, dictated);
    EXPECT_EQ(logs.messages("stt.postprocess"),
              std::vector<std::string>{"transcript rewrite skipped: selected backend is unavailable or unconfigured"});
}

TEST_F(TranscriptPostProcessorTest, ChoosesTransportsByBackendAndEndpoint) {
    InspectableProcessor processor(noInferenceTransport, std::make_shared<CurlHTTPTransport>(), clock, clock);
    const auto choose = [&](Backend backend, std::string url) {
        return processor.transport(endpointConfig(backend, std::move(url)).validated());
    };
    EXPECT_EQ(choose(Backend::localAPI, "https://example.com/v1"), nullptr);
    ASSERT_NE(choose(Backend::remoteAPI, "https://example.com/v1"), nullptr);
    EXPECT_EQ(choose(Backend::remoteAPI, "https://example.com/v1")->label(), "remote-transcript");
    EXPECT_EQ(choose(Backend::localAPI, "http://example.com/v1"), nullptr);
    EXPECT_EQ(choose(Backend::remoteAPI, "http://example.com/v1"), nullptr);
    EXPECT_NE(choose(Backend::localAPI, "http://localhost:8080/v1"), nullptr);
    EXPECT_NE(choose(Backend::remoteAPI, "http://localhost:8080/v1"), nullptr);
    EXPECT_EQ(choose(Backend::localAPI, "not a url"), nullptr);
    auto noModel = endpointConfig(Backend::remoteAPI, "https://example.com/v1");
    noModel.api.model.clear();
    EXPECT_EQ(processor.transport(noModel), nullptr);
}

TEST_F(TranscriptPostProcessorTest, KeepsOneTransportPerIdentity) {
    InspectableProcessor processor(noInferenceTransport, std::make_shared<CurlHTTPTransport>(), clock, clock);
    auto config = endpointConfig(Backend::remoteAPI, "https://example.com/v1");
    const auto first = processor.transport(config.validated());
    EXPECT_EQ(processor.transport(config.validated()), first);
    config.modelID = "another/on-device-model";
    config.systemPrompt = "Other prompt";
    config.temperature = 0.7;
    EXPECT_EQ(processor.transport(config.validated()), first);
    config.timeout = 45;
    const auto second = processor.transport(config.validated());
    EXPECT_NE(second, first);
    // A configuration that yields none leaves the cache alone.
    EXPECT_EQ(processor.transport(endpointConfig(Backend::localAPI, "http://example.com").validated()), nullptr);
    EXPECT_EQ(processor.transport(config.validated()), second);
}

TEST_F(TranscriptPostProcessorTest, KeysComeFromTheEndpointOrTheEnvironment) {
    test::ScopedEnv local("QUORLANE_TRANSCRIPT_API_KEY", "local-env-key");
    test::ScopedEnv remote("OPENAI_API_KEY", "remote-env-key");
    InspectableProcessor processor(noInferenceTransport, std::make_shared<CurlHTTPTransport>(), clock, clock);
    const auto keyOf = [&](Backend backend, std::string key) {
        auto transport = processor.transport(endpointConfig(backend, "http://127.0.0.1:1/v1", std::move(key)).validated());
        return dynamic_cast<OpenAIInferenceTransport&>(*transport).client().apiKey();
    };
    EXPECT_EQ(keyOf(Backend::localAPI, ""), "local-env-key");
    EXPECT_EQ(keyOf(Backend::remoteAPI, ""), "remote-env-key");
    EXPECT_EQ(keyOf(Backend::remoteAPI, "stored"), "stored");
}

TEST_F(TranscriptPostProcessorTest, OnDeviceBackend) {
    std::atomic<int> factoryCalls{0};
    auto model = std::make_shared<ScriptedModel>();
    model->reply = R"({"transcript":"Rewritten."})";
    auto processor = makeProcessor([&](std::string_view id, ModelModality modality) -> std::shared_ptr<InferenceTransport> {
        ++factoryCalls;
        EXPECT_EQ(modality, ModelModality::transcriptProcessing);
        return id == "some/model" ? model : nullptr;
    });
    TranscriptProcessingConfiguration config;
    config.enabled = true;
    config.backend = Backend::mlx;

    config.modelID = "   ";
    EXPECT_EQ(processor->proposal(dictated, config).status, TranscriptProcessingStatus::unavailable());
    EXPECT_EQ(factoryCalls, 0);

    config.modelID = "no/runtime";
    EXPECT_EQ(processor->proposal(dictated, config).status, TranscriptProcessingStatus::unavailable());
    EXPECT_EQ(factoryCalls, 1);

    config.modelID = "some/model";
    auto result = processor->proposal(dictated, config);
    EXPECT_EQ(result.status, TranscriptProcessingStatus::changed());
    EXPECT_EQ(result.output, "Rewritten.");
    EXPECT_EQ(result.backendLabel, "on-device");

    // The cached model is asked whether it is available on every attempt.
    model->available = false;
    EXPECT_EQ(processor->proposal(dictated, config).status, TranscriptProcessingStatus::unavailable());
    EXPECT_EQ(factoryCalls, 2);
    EXPECT_EQ(model->availabilityChecks, 2);

    // This build has no on-device runtime at all.
    EXPECT_EQ(makeProcessor()->proposal(dictated, config).status, TranscriptProcessingStatus::unavailable());
}


// Real clocks and a real server that answers too late: on a busy machine the endpoint's own
// idle limit must never win the race against the rewrite's time-out. Several attempts at once
// make the machine busy.
TEST_F(TranscriptPostProcessorTest, ASlowEndpointIsReportedAsATimeOutWithRealClocks) {
    std::atomic<int> arrivals{0};
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        ++arrivals;
        release.wait();
        response.set_content(eventStream(R"({"transcript":"too late"})"), "text/event-stream");
    });
    server.start();
    TranscriptPostProcessor processor(noInferenceTransport, std::make_shared<CurlHTTPTransport>(), Clock::system(),
                                      Scheduler::system());
    auto config = endpointConfig(Backend::localAPI, localURL());
    config.timeout = 5;  // the shortest a configuration allows
    std::vector<std::future<TranscriptProcessingResult>> attempts;
    for (int i = 0; i < 6; ++i)
        attempts.push_back(std::async(std::launch::async, [&] { return processor.proposal(dictated, config); }));
    for (auto& attempt : attempts) {
        const auto result = attempt.get();
        EXPECT_EQ(result.status, TranscriptProcessingStatus::timedOut());
        EXPECT_EQ(result.output, dictated);
    }
    EXPECT_EQ(arrivals.load(), 6);
}

TEST_F(TranscriptPostProcessorTest, TheTransportsOwnTimeOutIsATimeOutToo) {
    auto http = std::make_shared<FakeHTTPTransport>([](const HTTPRequest& request) -> std::expected<FakeHTTPTransport::Reply, HTTPError> {
        // The endpoint's limit lies beyond the rewrite's, so the rewrite's deadline decides.
        EXPECT_GT(request.timeout.count(), 30.0);
        return std::unexpected(HTTPError::own(HTTPError::Code::timedOut));
    });
    TranscriptPostProcessor processor(noInferenceTransport, http, clock, clock);
    const auto result = processor.proposal(dictated, endpointConfig(Backend::localAPI, localURL()));
    EXPECT_EQ(result.status, TranscriptProcessingStatus::timedOut());
    EXPECT_EQ(result.output, dictated);
}

}  // namespace
using namespace rewrite_TranscriptPostProcessorTests;
}  // namespace quorlane
