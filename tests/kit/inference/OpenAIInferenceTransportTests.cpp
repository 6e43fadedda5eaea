#include <gtest/gtest.h>

#include "kit/inference/OpenAIInferenceTransport.hpp"
#include "kit/support/FakeHTTPTransport.hpp"
#include "kit/support/Json.hpp"

namespace quorlane {
namespace {

OpenAICompatibleClient clientOver(std::shared_ptr<HTTPTransport> transport) {
    return OpenAICompatibleClient(*ParsedURL::parse("https://models.example/v1"), std::nullopt, std::chrono::seconds(5),
                                  std::move(transport));
}

TEST(OpenAIInferenceTransport, BuildsMessages) {
    const auto empty = OpenAIInferenceTransport::messages(WireRequest{});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], ChatMessage::user({ChatContentPart::text("")}));

    WireRequest full;
    full.systemPrompt = " ";
    full.userText = "describe";
    full.image = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    const auto both = OpenAIInferenceTransport::messages(full);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], ChatMessage::system(" "));
    EXPECT_EQ(both[1], ChatMessage::user({ChatContentPart::text("describe"), ChatContentPart::imagePNG(std::string("\x89PNG", 4))}));
}

TEST(OpenAIInferenceTransport, ToolRequestsGoOutWholeWithTheReadableSpecs) {
    auto http = std::make_shared<FakeHTTPTransport>(
        R"({"choices":[{"message":{"content":null,"tool_calls":[{"type":"function","function":{"name":"click","arguments":"{\"x\":1}"}}]}}]})",
        200);
    OpenAIInferenceTransport transport(clientOver(http), "planner", "http-vlm");
    WireRequest request;
    request.userText = "go";
    request.maxTokens = 32;
    request.toolSpecs = std::vector<WireToolSpec>{{R"({"type":"function","function":{"name":"click"}})"}, {"not json"}};
    request.repetitionPenalty = 1.2;

    const auto reply = transport.infer(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rawText, "");
    EXPECT_EQ(reply->toolCalls, (std::vector<WireToolCall>{{"click", R"({"x":1})"}}));
    const auto body = nlohmann::json::parse(http->lastBody().value());
    EXPECT_EQ(body["tools"].size(), 1u);
    EXPECT_EQ(body["tool_choice"], "auto");
    EXPECT_EQ(body["temperature"], 0);
    EXPECT_FALSE(body.contains("top_p"));
    EXPECT_FALSE(body.contains("repetition_penalty"));
    EXPECT_EQ(transport.label(), "http-vlm");
}

TEST(OpenAIInferenceTransport, ClientErrorsPassThrough) {
    auto http = std::make_shared<FakeHTTPTransport>("{}", 503);
    OpenAIInferenceTransport transport(clientOver(http), "m", "remote-transcript");
    const auto reply = transport.infer(WireRequest{.userText = "x", .maxTokens = 8});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), InferenceFailure(OpenAIClientError::http(503)));
    EXPECT_EQ(reply.error().description(), "HTTP status 503");
    EXPECT_EQ(noInferenceTransport("any/model", ModelModality::vision), nullptr);
}

}  // namespace
}  // namespace quorlane
