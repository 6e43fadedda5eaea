/*
 * Pins down the JSON that the chat and transcription types exchange with the service. Values are
 * written to text and compared character by character, so key order and omitted keys are part of
 * the expectation. Replies and requests are read back through parseJson and fromJson, where a
 * failure at either step is an error value. Between them the tests fix what is tolerated, such as
 * unknown keys and nulls for optional fields, and what makes a read fail.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/Json.hpp"
#include "net/ChatCompletionRequest.hpp"
#include "net/ChatCompletionResponse.hpp"
#include "net/ChatMessage.hpp"
#include "net/TranscriptionResponse.hpp"

namespace quorlane {
namespace net_OpenAIWireTypesTests {

// Serialises without spaces or line breaks, which is dump's default and what the expected literals
// rely on.
template <class T>
std::string written(const T& value) {
    return value.toJson().dump();
}

// Syntax errors and errors from fromJson come back through the same error type, so a test that
// expects failure does not tell them apart.
template <class T>
std::expected<T, JsonDecodeError> read(std::string_view text) {
    auto json = parseJson(text);
    if (!json) return std::unexpected(json.error());
    return T::fromJson(*json);
}

// The arguments are positional: 64 ends up as max_tokens and 0.25 as temperature. The three
// trailing empty values leave stream, tools and toolChoice unset, so the tests assign them by
// name.
ChatCompletionRequest request(std::optional<double> topP = std::nullopt) {
    return ChatCompletionRequest{"m", {ChatMessage::system("s")}, 64, 0.25, topP, std::nullopt, std::nullopt, std::nullopt};
}

TEST(OpenAIWireTypes, MessagesAlwaysWriteContentAsAListOfParts) {
    EXPECT_EQ(written(ChatMessage::system("")), R"({"role":"system","content":[{"type":"text","text":""}]})");
    EXPECT_EQ(written(ChatMessage::user({})), R"({"role":"user","content":[]})");
    EXPECT_EQ(written(ChatMessage::user({ChatContentPart::text("hi"), ChatContentPart::imagePNG("\x01\x02\x03")})),
              R"({"role":"user","content":[{"type":"text","text":"hi"},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AQID"}}]})");
    EXPECT_EQ(written(ChatContentPart::imagePNG("")), R"({"type":"image_url","image_url":{"url":"data:image/png;base64,"}})");
}

TEST(OpenAIWireTypes, RequestWritesOnlyPresentKeysInItsOrder) {
    // Optional fields without a value leave no key behind, not even a null.
    EXPECT_EQ(*request().encoded(),
              R"({"model":"m","messages":[{"role":"system","content":[{"type":"text","text":"s"}]}],)"
              R"("temperature":0.25,"max_tokens":64})");

    // False and an empty list are values, so both keys must be written. Only an empty optional
    // suppresses its key.
    auto full = request(0.9);
    full.stream = false;
    full.tools = std::vector<JSONCodable>{};
    full.toolChoice = "auto";
    EXPECT_EQ(*full.encoded(),
              R"({"model":"m","messages":[{"role":"system","content":[{"type":"text","text":"s"}]}],)"
              R"("temperature":0.25,"stream":false,"tools":[],"top_p":0.9,"max_tokens":64,"tool_choice":"auto"})");
    // Equality after the round trip also shows that absent keys come back as empty optionals and
    // not as defaults.
    EXPECT_EQ(ChatCompletionRequest::fromJson(nlohmann::json::parse(*full.encoded())), full);
    EXPECT_EQ(ChatCompletionRequest::fromJson(nlohmann::json::parse(*request().encoded())), request());

    // An explicit null reads like a missing key for the optional fields; tool_choice is left out
    // here to cover both forms. The whole number 1 is accepted for temperature.
    auto nulls = read<ChatCompletionRequest>(
        R"({"model":"m","messages":[],"temperature":1,"max_tokens":5,"stream":null,"tools":null,"top_p":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->stream || nulls->tools || nulls->topP || nulls->toolChoice);
    // max_tokens is missing here, and unlike the optional fields it is required.
    EXPECT_FALSE(read<ChatCompletionRequest>(R"({"model":"m","messages":[],"temperature":1})"));
}

// JSON has no notation for NaN or infinity, and nlohmann's dump would write null in their place.
// Encoding has to fail instead of sending a request with a changed meaning.
TEST(OpenAIWireTypes, NonFiniteNumbersCannotBeWritten) {
    auto nan = request();
    nan.temperature = NAN;
    EXPECT_FALSE(nan.encoded());
    EXPECT_FALSE(request(INFINITY).encoded());
    auto tools = request();
    // The number sits inside a free-form tools value, so checking temperature and top_p alone
    // would not be enough.
    tools.tools = std::vector<JSONCodable>{JSONCodable::number(-INFINITY)};
    EXPECT_FALSE(tools.encoded());
}

TEST(OpenAIWireTypes, ContentPartsRead) {
    using Part = ChatContentPart;
    // An unknown part type reads as empty text, ignoring its own text key, so new kinds of part do
    // not fail the message. For images the payload is what follows the base64 marker, even when a
    // comma comes earlier, or the whole string if there is no prefix. A blank or line feed inside
    // the payload gives an empty image, not an error.
    const std::pair<const char*, Part> cases[] = {
        {R"({"type":"text","text":"a"})", Part::text("a")},
        {R"({"type":"input_audio","text":"ignored","x":1})", Part::text("")},
        {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,"}})", Part::imagePNG("")},
        {R"({"type":"image_url","image_url":{"url":"data:x,y;base64,AQID"}})", Part::imagePNG("\x01\x02\x03")},
        {R"({"type":"image_url","image_url":{"url":"AQID"}})", Part::imagePNG("\x01\x02\x03")},
        {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AQ ID"}})", Part::imagePNG("")},
        {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AQ\nID"}})", Part::imagePNG("")},
    };
    for (const auto& [json, expected] : cases) {
        auto part = read<Part>(json);
        // The assertion ends the test before an error result could be dereferenced.
        ASSERT_TRUE(part) << json;
        EXPECT_EQ(*part, expected) << json;
    }
    // Unlike an unknown type, a missing or non-string type is an error, and a known type must
    // bring its own field in the right form.
    for (const char* bad : {R"({"text":"a"})", R"({"type":1})", R"({"type":"text"})", R"({"type":"image_url"})",
                            R"({"type":"image_url","image_url":{"url":1}})", R"("text")"})
        EXPECT_FALSE(read<Part>(bad)) << bad;
    // Plain string content is refused on reading, in line with the writer, which produces a list
    // of parts.
    EXPECT_FALSE(read<ChatMessage>(R"({"role":"user","content":"plain text"})"));
}

TEST(OpenAIWireTypes, ChatRepliesRead) {
    using Message = ChatCompletionResponse::Choice::Message;
    // Both a failed read and an empty choices list become nullopt. Comparing the result with an
    // empty Message therefore also proves that the reply was read and had a choice.
    const auto firstMessage = [](const char* json) -> std::optional<Message> {
        auto reply = read<ChatCompletionResponse>(json);
        if (!reply || reply->choices.empty()) return std::nullopt;
        return reply->choices.front().message;
    };
    EXPECT_EQ(read<ChatCompletionResponse>(R"({"choices":[]})")->choices.size(), 0u);
    EXPECT_FALSE(read<ChatCompletionResponse>("{}"));
    // Null and missing content both read as an empty optional, whereas an empty tool_calls list
    // stays distinct from no list.
    EXPECT_EQ(firstMessage(R"({"choices":[{"message":{"content":null}}]})"), Message{});
    EXPECT_EQ(firstMessage(R"({"choices":[{"message":{}}]})"), Message{});
    EXPECT_EQ(firstMessage(R"({"choices":[{"message":{"tool_calls":[]}}]})"), (Message{std::nullopt, std::vector<ToolCallWire>{}}));
    // The arguments arrive as a string that itself contains JSON. Only the outer escaping is
    // removed, giving {"a":1} as text; the first bad case below sends an object there and must
    // fail. Keys such as id, role and finish_reason are ignored.
    EXPECT_EQ(firstMessage(R"({"id":"x","choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant",)"
                           R"("content":"hi","tool_calls":[{"id":"c1","type":"function","function":{"name":"f",)"
                           R"("arguments":"{\"a\":1}"}}]}}]})"),
              (Message{"hi", std::vector<ToolCallWire>{{{"f", R"({"a":1})"}}}}));
    // Any broken rule fails the whole reply.
    for (const char* bad : {
             R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}]}}]})",
             R"({"choices":[{"message":{"content":5}}]})",
             R"({"choices":[{"message":{"content":"a"}},{"delta":{}}]})",
             R"({"choices":{}})",
         })
        EXPECT_FALSE(read<ChatCompletionResponse>(bad)) << bad;
}

TEST(OpenAIWireTypes, EveryTypeReadsBackWhatItWrote) {
    // The explicit length keeps both bytes: built from the literal alone, the string would end at
    // the leading zero byte and be empty.
    const ChatMessage message = ChatMessage::user({ChatContentPart::text("t"), ChatContentPart::imagePNG(std::string("\0\xFF", 2))});
    EXPECT_EQ(read<ChatMessage>(written(message)), message);
    // The second choice holds a message with neither content nor tool calls, which must be written
    // as an empty object and still read back as a choice.
    const ChatCompletionResponse reply{{{{"text", std::vector<ToolCallWire>{{{"n", "{}"}}}}}, {{std::nullopt, std::nullopt}}}};
    EXPECT_EQ(read<ChatCompletionResponse>(written(reply)), reply);
    EXPECT_EQ(written(reply), R"({"choices":[{"message":{"content":"text","tool_calls":[{"function":{"name":"n","arguments":"{}"}}]}},)"
                              R"({"message":{}}]})");
    EXPECT_EQ(read<TranscriptionResponse>(written(TranscriptionResponse{"spoken"})), TranscriptionResponse{"spoken"});
}

// Extra keys are ignored, but text must be present and a string; null does not pass for an empty
// transcript.
TEST(OpenAIWireTypes, TranscriptionRepliesNeedText) {
    EXPECT_EQ(read<TranscriptionResponse>(R"({"text":"hello","language":"en","duration":1.5})"), TranscriptionResponse{"hello"});
    EXPECT_FALSE(read<TranscriptionResponse>(R"({"transcript":"hello"})"));
    EXPECT_FALSE(read<TranscriptionResponse>(R"({"text":null})"));
}

}  // namespace
using namespace net_OpenAIWireTypesTests;
}  // namespace quorlane
