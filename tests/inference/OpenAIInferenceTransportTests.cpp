/*
 * Drives OpenAIInferenceTransport over real HTTP against a server in the same process, checking
 * both the JSON it sends and the answer it hands back. A test sets the canned answer, calls infer,
 * and the server's handler stores the request body and picks what to send; the test then compares
 * the WireResponse or error and reads the stored body. Requests without tools go out streamed and
 * get the events, while a request with tool specs is one plain POST and gets the reply. The last
 * test covers noInferenceTransport, which needs no server.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/Json.hpp"
#include "inference/OpenAIInferenceTransport.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace inference_OpenAIInferenceTransportTests {

using namespace std::chrono_literals;

// The fields are filled by position, so a change to the order of WireRequest must be followed
// here. Tests set the optional fields they need by name afterwards.
WireRequest request(std::string system, std::string user, std::optional<std::vector<std::uint8_t>> image = std::nullopt) {
    return WireRequest{std::move(system), std::move(user), std::move(image), 64, std::nullopt,
                       std::nullopt,      std::nullopt,    std::nullopt,     std::nullopt};
}

// The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
WireToolSpec tool(const std::string& name) {
    return {R"({"type":"function","function":{"name":")" + name + R"(","parameters":{"type":"object"}}})"};
}

// A local OpenAI-compatible server: streamed requests get `events`, the others `reply`.
class OpenAIInferenceTransportTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so stored bodies and changed replies do not
    // carry over. The route is registered before the server starts to take requests.
    void SetUp() override {
        server.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            // httplib runs handlers on its own threads, so the body is stored under the same lock
            // the test thread takes to read it.
            std::lock_guard lock(mutex);
            bodies.push_back(req.body);
            // This is a text match on compact JSON: with a space after the colon the request would
            // take the other branch. The status is applied in the other branch alone, so a
            // streamed request is answered normally even after a test has set 500.
            if (req.body.find("\"stream\":true") != std::string::npos) {
                res.set_content(events, "text/event-stream");
            } else {
                res.status = status;
                res.set_content(reply, "application/json");
            }
        });
        server.start();
    }

    // Each call builds a new client and transport, so two infer calls made through it have only
    // the server in common.
    OpenAIInferenceTransport transport() {
        OpenAICompatibleClient client(*ParsedURL::parse(server.url("/v1")), std::nullopt, 30s,
                                      std::make_shared<CurlHTTPTransport>());
        return OpenAIInferenceTransport(client, "local-model", "local-transcript");
    }

    // Gives JSON null both when nothing has arrived and when the last body does not parse, so a
    // comparison with an expected body fails as a plain mismatch.
    nlohmann::json lastBody() {
        std::lock_guard lock(mutex);
        if (bodies.empty()) return nullptr;
        return parseJson(bodies.back()).value_or(nullptr);
    }

    std::mutex mutex;
    std::vector<std::string> bodies;
    // One answer split over two deltas: a transport that kept just the first or just the last
    // chunk would not return "Hello".
    std::string events = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
                         "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata: [DONE]\n\n";
    std::string reply = R"({"choices":[{"message":{"content":"ok"}}]})";
    int status = 200;
    // Declared last and so destroyed first: the mutex and strings its handler refers to outlive
    // it.
    test::LocalHTTPServer server;
};

// An empty system prompt gives no system message, but the user message is sent even when empty.
// Its empty text part is dropped only when an image is there, so the content list still has one
// part.
TEST_F(OpenAIInferenceTransportTest, MessagesCarryWhatTheRequestHolds) {
    struct Case {
        WireRequest request;
        const char* messages;
    };
    // The image bytes 1, 2, 3 are the 24 bits 0x010203, which base64 cuts into 0, 16, 8 and 3,
    // hence "AQID".
    const Case cases[] = {
        {request("", ""), R"([{"role":"user","content":[{"type":"text","text":""}]}])"},
        // White space alone is still a system prompt.
        {request("  ", ""), R"([{"role":"system","content":[{"type":"text","text":"  "}]},
                                {"role":"user","content":[{"type":"text","text":""}]}])"},
        {request("S", "U", std::vector<std::uint8_t>{1, 2, 3}),
         R"([{"role":"system","content":[{"type":"text","text":"S"}]},
             {"role":"user","content":[{"type":"text","text":"U"},
                                       {"type":"image_url","image_url":{"url":"data:image/png;base64,AQID"}}]}])"},
        {request("", "", std::vector<std::uint8_t>{1, 2, 3}),
         R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AQID"}}]}])"},
    };
    for (const auto& c : cases) {
        auto response = transport().infer(c.request);
        ASSERT_TRUE(response) << response.error().description();
        EXPECT_EQ(lastBody()["messages"], nlohmann::json::parse(c.messages)) << c.messages;
    }
}

// The first half compares the whole body, so any extra field the transport starts to send fails
// here, not just a wrong value.
TEST_F(OpenAIInferenceTransportTest, RequestsWithoutToolsAreStreamedAndJoined) {
    auto plain = request("S", "U");
    plain.outcome = OutcomeFeedback{"click OK", true, "done", true, "Saved"};
    plain.repetitionPenalty = 1.1;
    auto response = transport().infer(plain);
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(*response, (WireResponse{"Hello", std::nullopt}));
    // No temperature means 0; outcome, repetition penalty and an absent top-p are not sent.
    EXPECT_EQ(lastBody(), nlohmann::json::parse(R"({"model":"local-model","messages":[
        {"role":"system","content":[{"type":"text","text":"S"}]},{"role":"user","content":[{"type":"text","text":"U"}]}],
        "temperature":0,"stream":true,"max_tokens":64})"));

    // An empty tool list is a plain completion too; sampling values travel when present.
    auto sampled = request("S", "U");
    sampled.toolSpecs = std::vector<WireToolSpec>{};
    sampled.temperature = 0.7;
    sampled.topP = 0.9;
    EXPECT_EQ(transport().infer(sampled), (WireResponse{"Hello", std::nullopt}));
    const auto body = lastBody();
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_EQ(body["top_p"], 0.9);
    EXPECT_FALSE(body.contains("tools"));
}

TEST_F(OpenAIInferenceTransportTest, RequestsWithToolsAreOnePostAndAnswerTheCallsInOrder) {
    // The arguments are JSON inside a string. The transport must hand that text on undecoded, and
    // turn the null content into an empty string.
    reply = R"({"choices":[{"message":{"content":null,"tool_calls":[
        {"id":"a","type":"function","function":{"name":"left_click","arguments":"{\"coordinate\":[1,2]}"}},
        {"id":"b","type":"function","function":{"name":"done","arguments":"{}"}}]}}]})";
    auto withTools = request("S", "U");
    // The unreadable spec sits in the middle, so "done" moves from index 2 to index 1 in the list
    // that is sent.
    withTools.toolSpecs = std::vector<WireToolSpec>{tool("left_click"), {"not json"}, tool("done")};
    auto response = transport().infer(withTools);
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(*response, (WireResponse{"", std::vector<WireToolCall>{{"left_click", R"({"coordinate":[1,2]})"},
                                                                     {"done", "{}"}}}));
    auto body = lastBody();
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_EQ(body["tool_choice"], "auto");
    ASSERT_EQ(body["tools"].size(), 2u);  // the tool definition that is not JSON is left out
    EXPECT_EQ(body["tools"][1]["function"]["name"], "done");

    // Every spec unreadable: still one plain POST, without tools.
    withTools.toolSpecs = std::vector<WireToolSpec>{{"{"}};
    // An empty tool_calls list must come back as absent calls, not as an empty vector.
    reply = R"({"choices":[{"message":{"content":"plain","tool_calls":[]}}]})";
    EXPECT_EQ(transport().infer(withTools), (WireResponse{"plain", std::nullopt}));
    body = lastBody();
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("tool_choice"));
}

TEST_F(OpenAIInferenceTransportTest, ClientErrorsPassThrough) {
    auto withTools = request("S", "U");
    withTools.toolSpecs = std::vector<WireToolSpec>{tool("done")};
    reply = R"({"choices":[]})";
    EXPECT_EQ(transport().infer(withTools).error(), InferenceFailure(OpenAIClientError::malformedResponse()));
    status = 500;
    // This body has no choices either, so getting http(500) and not malformedResponse shows that
    // the status is judged first.
    reply = "{}";
    EXPECT_EQ(transport().infer(withTools).error(), InferenceFailure(OpenAIClientError::http(500)));

    // A turn the caller stops never passes for an answer.
    std::stop_source stop;
    // Stopping before infer begins keeps the result independent of timing. The request has no
    // tools, so the server would have streamed "Hello" to it in spite of the 500 set above.
    stop.request_stop();
    auto stopped = transport().infer(request("S", "U"), stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().isCancellation());
}

TEST_F(OpenAIInferenceTransportTest, KeepsNoStateAndNoConversations) {
    auto t = transport();
    EXPECT_EQ(t.label(), "local-transcript");
    EXPECT_TRUE(t.isAvailable());
    EXPECT_TRUE(t.prepare());
    std::vector<ModelDownloadProgress> reports;
    // The reporter must get exactly one report, in the loading phase and with the other fields at
    // their defaults.
    EXPECT_TRUE(t.prepare(ModelDownloadProgressReporter{[&](const ModelDownloadProgress& p) { reports.push_back(p); }}));
    ModelDownloadProgress loading;
    loading.phase = ModelDownloadProgress::Phase::loading;
    EXPECT_EQ(reports, std::vector<ModelDownloadProgress>{loading});
    EXPECT_EQ(t.openConversation(512), std::nullopt);

    ASSERT_TRUE(t.infer(request("S", "U")));
    ASSERT_TRUE(t.infer(request("S", "U"), ConversationToken{"anything"}));
    // bodies is read directly here. lastBody must not be called while this lock is held, since one
    // thread cannot take a std::mutex twice.
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], bodies[1]);
}

TEST(NoInferenceTransport, AnswersNothingForEveryModelAndSlot) {
    for (auto modality : allCases<ModelModality>()) {
        EXPECT_EQ(noInferenceTransport("mlx-community/Qwen3-VL-4B", modality), nullptr);
        EXPECT_EQ(noInferenceTransport("", modality), nullptr);
    }
    // The assignment checks that the function's signature fits where a transport factory is
    // expected.
    const InferenceTransportFactory factory = noInferenceTransport;
    EXPECT_EQ(factory("any", ModelModality::vision), nullptr);
}

}  // namespace
using namespace inference_OpenAIInferenceTransportTests;
}  // namespace quorlane
