/*
 * Checks how JSON objects are found in free text and how one of them is decoded.
 * JSONOutputExtractor::objects returns the top-level brace spans in order without checking that
 * they are valid JSON. decodeUnique then tries the spans against a type's fromJson and succeeds
 * only if exactly one fits.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "inference/JSONOutputExtractor.hpp"

namespace quorlane {
namespace inference_JSONOutputExtractorTests {

using Objects = std::vector<std::string>;

// The rewrite reply: one required text member "transcript".
struct TranscriptReply {
    std::string transcript;
    // decodeUnique relies on this to tell whether an object fits. The outcome of required is not
    // tested here; finish reports a missing or mistyped member.
    static std::expected<TranscriptReply, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        TranscriptReply out;
        reader->required("transcript", out.transcript);
        return reader->finish(out);
    }
};

TEST(JSONOutputExtractor, FindsTopLevelObjectsInProse) {
    // Braces inside strings do not count, even after an escaped quote. Stray closing braces are
    // skipped, and an object that never closes yields nothing, not even the complete one nested in
    // it.
    const std::pair<std::string, Objects> cases[] = {
        {R"(Sure! {"a": 1} and then {"b": {"c": "}"}} done.)", {R"({"a": 1})", R"({"b": {"c": "}"}})"}},
        {R"({"text": "say \"}\" now", "n": 2} tail)", {R"({"text": "say \"}\" now", "n": 2})"}},
        {R"(}} {"unclosed": {"x": 1})", {}},
        {R"("{not JSON}" {"k":"v"})", {"{not JSON}", R"({"k":"v"})"}},  // quotes outside objects are skipped
        {"```json\n{\"x\": [1, {\"y\": 2}]}\n```", {"{\"x\": [1, {\"y\": 2}]}"}},
        {"{\"a\":\"\xCC\x81\"}{\"b\":\"\\\\\"}", {"{\"a\":\"\xCC\x81\"}", "{\"b\":\"\\\\\"}"}},  // a combining mark after a quote
        {"{}{}", {"{}", "{}"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(JSONOutputExtractor::objects(text), expected) << text;
}

TEST(JSONOutputExtractor, DecodesTheOneObjectThatFits) {
    // Folds each kind of failure into nullopt, since these cases care about success and not about
    // the reason.
    const auto decoded = [](std::string_view text) -> std::optional<std::string> {
        auto reply = JSONOutputExtractor::decodeUnique<TranscriptReply>(text);
        if (!reply) return std::nullopt;
        return reply->transcript;
    };
    EXPECT_EQ(decoded(R"(Here: {"note": "x"} and {"transcript": "Hello, world."})"), "Hello, world.");
    EXPECT_EQ(decoded(R"({"transcript": "one"} {"transcript": "two"})"), std::nullopt);  // ambiguous
    EXPECT_EQ(decoded("no JSON at all"), std::nullopt);
    // The first brace never closes, so there is no complete object to try.
    EXPECT_EQ(decoded(R"({"transcript": "broken" {"transcript": 5})"), std::nullopt);
    // The valid two-byte é is kept, while the lone byte FF, which is not UTF-8, becomes the
    // replacement character U+FFFD instead of failing the decode.
    EXPECT_EQ(decoded("{\"transcript\": \"caf\xC3\xA9 \xFF\"}"), "caf\xC3\xA9 \xEF\xBF\xBD");
}

}  // namespace
using namespace inference_JSONOutputExtractorTests;
}  // namespace quorlane
