/*
 * Checks the repair and validation of UTF-8 text and both directions of Base64 against tables of
 * inputs and expected outputs. The two UTF-8 functions are also held against each other: what the
 * sanitizer returns must pass the validator, and the validator must accept exactly the inputs that
 * need no repair.
 */
#include <gtest/gtest.h>

#include "base/Base64.hpp"
#include "base/Text.hpp"

namespace quorlane {
namespace base_Utf8AndBase64Tests {

TEST(Utf8, IllFormedSequencesAreReplacedOnePerMaximalSubpart) {
    // A literal is split where a letter such as b follows a hex escape, which would otherwise take
    // it in as another digit. E2 82 is a good start of a three-byte sequence, so the two bytes
    // give one replacement; 90 cannot follow F4, so there each byte gives its own.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},  // already well formed
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                       // truncated sequence
        {"end\xF0\x9F\x99", "end\xEF\xBF\xBD"},                     // truncated at the end
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Text::sanitizeUtf8(input), expected);
        EXPECT_TRUE(Text::isValidUtf8(Text::sanitizeUtf8(input)));
        EXPECT_EQ(Text::isValidUtf8(input), input == expected);
    }
}

TEST(Base64, EncodesWithPaddingAndDecodesStrictly) {
    EXPECT_EQ(base64Encoded(""), "");
    EXPECT_EQ(base64Encoded("\x01\x02\x03"), "AQID");
    EXPECT_EQ(base64Encoded("ab"), "YWI=");
    EXPECT_EQ(base64Encoded("a"), "YQ==");
    // 256 bytes are 85 groups of three and one byte over, so the round trip covers every byte
    // value, zero included, and a padded end.
    const std::string all = [] {
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
        return bytes;
    }();
    EXPECT_EQ(base64Decoded(base64Encoded(all)), all);

    // The optional tells an empty result from a refusal: empty text decodes to an empty string,
    // not to nullopt.
    const std::pair<const char*, std::optional<std::string>> decoding[] = {
        {"", std::string()},
        {"AQID", std::string("\x01\x02\x03")},
        {"YWI=", std::string("ab")},
        {"YQ==", std::string("a")},
        {"YQ", std::nullopt},       // padding is required
        {"AQ ID", std::nullopt},    // nothing is skipped
        {"AQ\nID", std::nullopt},
        {"Y=Q=", std::nullopt},     // padding only at the end
        {"YQ==AQID", std::nullopt},
        {"A-_B", std::nullopt},     // not the URL-safe alphabet
    };
    for (const auto& [text, expected] : decoding) EXPECT_EQ(base64Decoded(text), expected) << text;
}

}  // namespace
using namespace base_Utf8AndBase64Tests;
}  // namespace quorlane
