/*
 * Checks how chat-completion event-stream text is turned into content pieces. Stream tests push
 * text through feed in arbitrary cuts, and a piece is expected back from the call that completes
 * its line. The end line only flips isDone. The table test calls the static contentDelta on single
 * lines instead, so its inputs need no line feed and share no parser state.
 */
#include <gtest/gtest.h>

#include "net/OpenAISSEParser.hpp"

namespace quorlane {
namespace net_OpenAISSEParserTests {

using Pieces = std::vector<std::string>;

// The content is pasted between the quotes without escaping, so it must already be valid inside a
// JSON string. No line feed is added: a caller that wants the line finished appends it.
std::string chunk(std::string_view content) {
    return R"(data: {"choices":[{"delta":{"content":")" + std::string(content) + R"("}}]})";
}

TEST(OpenAISSEParser, LinesSplitAcrossFeedsWaitForTheirLineFeed) {
    OpenAISSEParser parser;
    const std::string line = chunk("Hel");
    // Ten characters end inside the first JSON key, after `data: {"ch`, so neither part can be
    // parsed by itself.
    EXPECT_EQ(parser.feed(line.substr(0, 10)), Pieces{});
    EXPECT_EQ(parser.feed(line.substr(10)), Pieces{});
    // One call completes the line held over from the two before, carries a whole second line and
    // leaves " wor" open. Two pieces are therefore due now and the third with the next line
    // ending.
    EXPECT_EQ(parser.feed("\n" + chunk("lo") + "\n" + chunk(" wor")), (Pieces{"Hel", "lo"}));
    EXPECT_EQ(parser.feed("\r\n"), Pieces{" wor"});  // CR LF ends a line too
    EXPECT_FALSE(parser.isDone());
    EXPECT_EQ(parser.feed("data: [DONE]\n"), Pieces{});
    EXPECT_TRUE(parser.isDone());
    // Parsing goes on after the end line; stopping is the caller's choice.
    EXPECT_EQ(parser.feed(chunk("late") + "\n"), Pieces{"late"});
    EXPECT_TRUE(parser.isDone());
}

TEST(OpenAISSEParser, ContentDeltaOfOneLine) {
    // The optional separates an empty content string, which is a piece, from a line without
    // content. A wrong type in the second choice voids the line even though the first choice is
    // good, and an invalid UTF-8 byte becomes U+FFFD without losing the text around it.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {chunk("x"), "x"},
        {R"(data:{"choices":[{"delta":{"content":"tight"}}]})", "tight"},
        {"  \t" + chunk("indented") + " \t", "indented"},
        {"\xC2\xA0\xE3\x80\x80" + chunk("wide spaces"), "wide spaces"},  // no-break and ideographic spaces
        {R"(data: {"choices":[{"delta":{"content":""}}]})", ""},
        {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
        {R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt},
        {R"(data: {"choices":[]})", std::nullopt},
        {R"(data: {"object":"chunk"})", std::nullopt},
        {R"(data: {"choices":[{"index":0}]})", std::nullopt},
        {R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", "a"},
        {R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":5}}]})", std::nullopt},
        {R"(data: {"choices":[{"delta":{"content":"\u00e9 \ud83d\ude42"}}]})", "\xC3\xA9 \xF0\x9F\x99\x82"},
        {"data: [DONE]", std::nullopt},
        {"DATA: " + chunk("x").substr(6), std::nullopt},
        {"event: message", std::nullopt},
        {": keep-alive", std::nullopt},
        {"", std::nullopt},
        {"data:", std::nullopt},
        {"data: not json", std::nullopt},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"bad \xFF byte\"}}]}", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(OpenAISSEParser::contentDelta(line), expected) << line;
}

TEST(OpenAISSEParser, OnlyTheExactEndLineEndsTheStream) {
    // Blanks around the line are ignored, but between the colon and the marker exactly one space
    // counts, and letter case matters.
    const std::pair<const char*, bool> cases[] = {
        {"data: [DONE]\n", true},
        {"  data: [DONE]\t\n", true},
        {"data:[DONE]\n", false},
        {"data:  [DONE]\n", false},
        {"data: [done]\n", false},
    };
    for (const auto& [text, done] : cases) {
        OpenAISSEParser parser;
        EXPECT_EQ(parser.feed(text), Pieces{}) << text;
        EXPECT_EQ(parser.isDone(), done) << text;
    }
}

TEST(OpenAISSEParser, BrokenLinesAreSkippedAndParsingGoesOn) {
    OpenAISSEParser parser;
    // Truncated JSON, non-JSON data, an empty line and a comment each yield nothing and leave no
    // state that spoils the next line.
    EXPECT_EQ(parser.feed("data: {\"choices\":\ndata: oops\n\n: comment\n" + chunk("ok") + "\n" + chunk("open")),
              Pieces{"ok"});
    EXPECT_EQ(parser.feed("\n"), Pieces{"open"});
}

}  // namespace
using namespace net_OpenAISSEParserTests;
}  // namespace quorlane
