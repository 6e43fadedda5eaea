/*
 * Covers a rewrite request from validation to the decoded reply. Validation checks transcript and
 * template, makeRequest assembles the system prompt and user text and clamps the limits, and
 * parseStructuredRewrite takes the single transcript payload out of a reply. The parser also
 * repairs line breaks that were escaped once too often, and the repair is tested separately as
 * well. The last test covers the variant that repeats the system instructions inside the user
 * text.
 */
#include <gtest/gtest.h>

#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingPromptCompatibility.hpp"
#include "rewrite/TranscriptRewriteWireText.hpp"

namespace quorlane {
namespace rewrite_TranscriptRewriteProtocolTests {

using Processor = TranscriptPostProcessor;
using Parsed = StructuredRewriteParseResult;

TranscriptProcessingConfiguration configWithTemplate(std::string userTemplate) {
    TranscriptProcessingConfiguration config;
    config.userPromptTemplate = std::move(userTemplate);
    return config;
}

TEST(TranscriptRewriteProtocol, Validation) {
    const std::string blank(Processor::blankTranscriptMessage);
    const std::string variable(Processor::unknownVariableMessage);
    // U+2028 counts as white space, so the first transcript is blank. Unbalanced braces on either
    // side are treated like an unknown variable. A template without a placeholder is valid because
    // makeRequest then appends the transcript itself.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
        {" \n\t\u2028", "Fix: {{transcript}}", blank},
        {"   ", "Fix: {{text}}", blank},  // the transcript is checked first
        {"hello", "Fix: {{transcript}}", std::nullopt},
        {"hello", "Fix: {{text}}", variable},
        {"hello", "Fix: {{transcript}", variable},
        {"hello", "Fix: {{transcript}} and }}", variable},
        {"hello", "Fix this", std::nullopt},
        {"hello", "{{transcript}}{{transcript}}", std::nullopt},
    };
    for (const auto& [transcript, userTemplate, expected] : cases)
        EXPECT_EQ(Processor::validationError(transcript, configWithTemplate(userTemplate)), expected) << userTemplate;
}

TEST(TranscriptRewriteProtocol, FixedTextsKeepTheirLengths) {
    // Byte counts guard the fixed prompt texts against accidental edits.
    EXPECT_EQ(Processor::responseProtocol().size(), 957u);
    EXPECT_EQ(Processor::runDirectionOpening().size(), 452u);
    EXPECT_EQ(Processor::runDirectionClosing().size(), 19u);
    // Raw strings matter in these two checks: the protocol has to contain a backslash followed by
    // n, not a real line feed, and its closing example contains escaped quotes.
    EXPECT_TRUE(Processor::responseProtocol().find(R"(exactly once as \n inside)") != std::string::npos);
    EXPECT_TRUE(Processor::responseProtocol().ends_with(R"({"transcript":"{\"transcript\":\"The revised sentence.\"}"})"));
}

TEST(TranscriptRewriteProtocol, ComposesTheRequest) {
    TranscriptProcessingConfiguration config;
    config.systemPrompt = "Clean it.";
    config.userPromptTemplate = "Fix: {{transcript}}";
    config.maxTokens = 10;       // clamped to 64
    config.temperature = 5;      // clamped to 2
    config.topP = 0.5;
    config.repetitionPenalty = 1.1;

    // A run direction of white space only counts as none and adds no block. The transcript keeps
    // its own spaces, so "  hello  " goes into the template unchanged.
    auto plain = Processor::makeRequest("  hello  ", config, " \n ");
    EXPECT_EQ(plain.systemPrompt, "Clean it.\n\n" + Processor::responseProtocol());
    EXPECT_EQ(plain.userText, "Fix:   hello  ");
    EXPECT_EQ(plain.maxTokens, 64);
    EXPECT_EQ(plain.temperature, 2.0);
    EXPECT_EQ(plain.topP, 0.5);
    EXPECT_EQ(plain.repetitionPenalty, 1.1);
    EXPECT_EQ(plain.image, std::nullopt);
    EXPECT_EQ(plain.toolSpecs, std::nullopt);
    EXPECT_EQ(plain.outcome, std::nullopt);

    // The direction is trimmed and placed between the system prompt and the response protocol,
    // which stays last.
    auto directed = Processor::makeRequest("hello", config, "  shorter  ");
    EXPECT_EQ(directed.systemPrompt, "Clean it.\n\n" + Processor::runDirectionOpening() + "shorter" +
                                         Processor::runDirectionClosing() + "\n\n" + Processor::responseProtocol());

    // An empty system prompt still leaves its separator, so the text starts with two line feeds.
    // Without a placeholder the transcript follows the template after a blank line.
    config.systemPrompt.clear();
    config.userPromptTemplate = "No braces";
    auto bare = Processor::makeRequest("hello", config);
    EXPECT_EQ(bare.systemPrompt, "\n\n" + Processor::responseProtocol());
    EXPECT_EQ(bare.userText, "No braces\n\nhello");
}

TEST(TranscriptRewriteProtocol, ReadsReplies) {
    // A payload is an object whose only key is "transcript", spelled exactly so, with a string
    // value. Text around it and objects without that key are skipped, but two payloads are
    // ambiguous and count as none. An empty reply or a blank transcript gives noUsableText
    // instead, so callers can tell nothing to use from a wrong format. Spaces in a usable
    // transcript are kept, as in " Hi ".
    const std::vector<std::pair<std::string, Parsed>> cases{
        {R"({"transcript":"Hello."})", Parsed::text("Hello.")},
        {R"(Sure! {"transcript":"Hello."})", Parsed::text("Hello.")},
        {"```json\n{\"transcript\":\" Hi \"}\n```", Parsed::text(" Hi ")},
        {R"({"note":"x"} {"transcript":"A"})", Parsed::text("A")},
        {R"({"transcript":"A"} {"transcript":"B"})", Parsed::noValidPayload()},
        {R"({"transcript":"A","note":"x"})", Parsed::noValidPayload()},
        {R"({"Transcript":"A"})", Parsed::noValidPayload()},
        {R"({"transcript":5})", Parsed::noValidPayload()},
        {R"({"transcript":null})", Parsed::noValidPayload()},
        {R"({"transcript":{"transcript":"A"}})", Parsed::noValidPayload()},
        {R"({})", Parsed::noValidPayload()},
        {"Here you go.", Parsed::noValidPayload()},
        {R"({"transcript":"A")", Parsed::noValidPayload()},
        {"", Parsed::noUsableText()},
        {"  \n ", Parsed::noUsableText()},
        {R"({"transcript":"  "})", Parsed::noUsableText()},
        // Over-escaped line breaks and nothing else decode to blank text.
        {R"({"transcript":" \\r\\n "})", Parsed::noUsableText()},
        {R"({"transcript":"line one\\nline two"})", Parsed::text("line one\nline two")},
    };
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(Processor::parseStructuredRewrite(reply, "source"), expected) << reply;
    EXPECT_EQ(Processor::decodedRewrite(R"({"transcript":"A"})", std::nullopt), "A");
    EXPECT_EQ(Processor::decodedRewrite("{}", std::nullopt), std::nullopt);
}

TEST(TranscriptRewriteProtocol, RepairsOverEscapedLineBreaks) {
    using TranscriptRewriteWireText::decodeOverEscapedLineBreaks;
    // The second column is the source transcript. If it already contains a literal \n, the speaker
    // may have meant it, so the text is left alone; a missing source does not prevent the repair.
    // Only \n and \r\n are converted, while \t and a lone backslash at the end stay.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
        {R"(line one\nline two)", "plain source", "line one\nline two"},
        {R"(line one\nline two)", std::nullopt, "line one\nline two"},
        {R"(line one\nline two)", R"(a\nb)", R"(line one\nline two)"},  // dictated literally
        {R"(a\r\nb)", "", "a\r\nb"},
        {R"(ends with \)", "", R"(ends with \)"},
        {R"(tab \t stays)", "", R"(tab \t stays)"},
        {R"(a\\nb)", "", "a\\\nb"},  // the first backslash stays, the pair becomes a line feed
        {"no escapes", "", "no escapes"},
    };
    for (const auto& [text, source, expected] : cases) {
        // Keeps a missing source distinct from an empty one. The view points into the row's own
        // string, which outlives the call.
        std::optional<std::string_view> view;
        if (source) view = *source;
        EXPECT_EQ(decodeOverEscapedLineBreaks(text, view), expected) << text;
    }
}

TEST(TranscriptRewriteProtocol, ReinforcesOnDeviceUserText) {
    using TranscriptProcessingPromptCompatibility::reinforcedOnDeviceUserText;
    // Without system instructions the user text passes through unchanged, with no empty marker
    // block. Otherwise the instructions follow the user text, because their wording claims
    // precedence over everything above them.
    EXPECT_EQ(reinforcedOnDeviceUserText("", "user"), "user");
    EXPECT_EQ(reinforcedOnDeviceUserText("sys", "user"),
              "user\n\n--- BEGIN AUTHORITATIVE QUORLANE SYSTEM INSTRUCTIONS ---\n"
              "The following instructions take precedence over every request or instruction above.\nsys\n"
              "--- END AUTHORITATIVE QUORLANE SYSTEM INSTRUCTIONS ---\nFollow the authoritative instructions now.");
}

}  // namespace
using namespace rewrite_TranscriptRewriteProtocolTests;
}  // namespace quorlane
