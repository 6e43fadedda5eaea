/*
 * Pins down how hotkeys and key codes are written to and read from JSON, compared, hashed and
 * displayed, and which key event stands for an interruption. Decoding tables pair a JSON text with
 * the value it must give, or with nullopt where it must fail; the loops check success first and
 * the value second. Encoding is compared with exact strings, so field order and token order count,
 * and encoded hotkeys are decoded again to prove the round trip.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.hpp"
#include "input/HotKey.hpp"
#include "input/KeyEvent.hpp"

namespace quorlane {
namespace input_HotKeyTests {

using M = Modifier;

// parse throws on malformed text, so a typo in a case surfaces as an exception. The returned error
// covers valid JSON of the wrong shape.
std::expected<HotKey, JsonDecodeError> decodeHotKey(const char* text) {
    return HotKey::fromJson(nlohmann::json::parse(text));
}

TEST(KeyCode, DecodesOnlyAnUnsigned16BitRawValue) {
    // The edges matter: 65535 is the largest value accepted, and 65536 must fail instead of
    // wrapping round to 0. A number written as 49.0 counts as whole, 4.5 does not.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {R"({"rawValue": 49})", 49},
        {R"({"rawValue": 0})", 0},
        {R"({"rawValue": 65535})", 65535},
        {R"({"rawValue": 49.0, "other": true})", 49},
        {R"({"rawValue": 70000})", std::nullopt},
        {R"({"rawValue": 65536})", std::nullopt},
        {R"({"rawValue": -1})", std::nullopt},
        {R"({"rawValue": 4.5})", std::nullopt},
        {R"({"rawValue": "49"})", std::nullopt},
        {R"({"rawValue": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(49)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto key = KeyCode::fromJson(nlohmann::json::parse(text));
        // Must be an ASSERT: it leaves the test before key is dereferenced without a value. The
        // remaining cases are then not run.
        ASSERT_EQ(key.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(key->rawValue, *expected);
        }
    }
    EXPECT_EQ(dumpJson(KeyCode::space.toJson()), R"({"rawValue":49})");
    EXPECT_EQ(KeyCode::escape.rawValue, 53);
}

TEST(HotKey, EncodesModifierTokensAndTheKeyOnlyWhenPresent) {
    const HotKey dictation{std::nullopt, M::control | M::option};
    EXPECT_EQ(dumpJson(dictation.toJson()), R"({"modifiers":["control","option"]})");
    const HotKey spaced{KeyCode::space, M::control};
    EXPECT_EQ(dumpJson(spaced.toJson()), R"({"key":{"rawValue":49},"modifiers":["control"]})");
    EXPECT_EQ(dumpJson(HotKey{}.toJson()), R"({"modifiers":[]})");
    const HotKey sided{KeyCode::quote, M::command | M::leftCommand | M::shift | M::fn};
    // Command with its left side gives the single token "left command", and tokens come in a fixed
    // order, not in the order of the union above.
    EXPECT_EQ(dumpJson(sided.toJson()), R"({"key":{"rawValue":39},"modifiers":["shift","left command","fn"]})");
    for (const auto& hotKey : {dictation, spaced, HotKey{}, sided})
        EXPECT_EQ(decodeJson<HotKey>(hotKey.toJson()), hotKey);
}

TEST(HotKey, DecodingRules) {
    struct Case {
        const char* json;
        std::optional<HotKey> expected;  // none: decoding fails
    };
    // Absent and null fields read as empty, blank tokens are skipped, and a side token brings its
    // kind along. An unknown token or a wrong type fails the whole hotkey; the valid "control"
    // beside it is not kept.
    const Case cases[] = {
        {R"({})", HotKey{}},
        {R"({"key": {"rawValue": 17}})", HotKey{KeyCode::t, M{}}},
        {R"({"modifiers": ["control"]})", HotKey{std::nullopt, M::control}},
        {R"({"key": null, "modifiers": null})", HotKey{}},
        {R"({"modifiers": [" control ", "", "option"]})", HotKey{std::nullopt, M::control | M::option}},
        {R"({"modifiers": ["cmd", "right option", "⇧"]})",
         HotKey{std::nullopt, M::command | M::option | M::rightOption | M::shift}},
        {R"({"modifiers": ["control", "hyper"]})", std::nullopt},
        {R"({"modifiers": "control"})", std::nullopt},
        {R"({"modifiers": ["control", 1]})", std::nullopt},
        {R"({"key": 49, "modifiers": ["control"]})", std::nullopt},
        {R"({"key": {"rawValue": 70000}})", std::nullopt},
        {R"({"key": {}})", std::nullopt},
        {R"(["control"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto hotKey = decodeHotKey(c.json);
        ASSERT_EQ(hotKey.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*hotKey, *c.expected);
        }
    }
    auto unknown = decodeHotKey(R"({"modifiers": ["control", "hyper"]})");
    // The path names the field, not the position of the bad token in the array.
    EXPECT_EQ(unknown.error().path, "modifiers");
    EXPECT_NE(unknown.error().message.find("\"hyper\""), std::string::npos);
}

TEST(HotKey, EqualityAndHashingTellKeysAndSidesApart) {
    const HotKey command{std::nullopt, M::command};
    const HotKey leftCommand{std::nullopt, M::command | M::leftCommand};
    const HotKey keyA{KeyCode::a, M::command};  // key code 0
    EXPECT_NE(command, leftCommand);
    // Key code 0 is a real key and must not be taken for "no key".
    EXPECT_NE(command, keyA);
    EXPECT_EQ(keyA, (HotKey{KeyCode{0}, M::command}));
    // keyA goes in twice and is stored once, leaving three entries.
    std::unordered_set<HotKey> set{command, leftCommand, keyA, keyA};
    EXPECT_EQ(set.size(), 3u);
    // Unequal values may share a hash in general; this checks that for this pair the presence of
    // key 0 changes it.
    EXPECT_NE(std::hash<HotKey>{}(command), std::hash<HotKey>{}(keyA));
}

TEST(HotKey, DisplayTextAndEmptiness) {
    EXPECT_EQ((HotKey{std::nullopt, M::control | M::option}).displayText(), "control + option");
    EXPECT_EQ((HotKey{KeyCode::space, M::control}).displayText(), "control + key 49");
    EXPECT_EQ((HotKey{KeyCode::escape, M{}}).displayText(), "key 53");
    // A kind with its side prints once, as "right option", not as two names.
    EXPECT_EQ((HotKey{std::nullopt, M::option | M::rightOption | M::fn}).displayText(), "right option + fn");
    EXPECT_TRUE(HotKey{}.isEmpty());
    EXPECT_FALSE((HotKey{KeyCode::a, M{}}).isEmpty());
    EXPECT_FALSE((HotKey{std::nullopt, M::shift}).isEmpty());
}

TEST(KeyEvent, AnInterruptionIsAnEscapePressWithoutModifiers) {
    // constexpr makes the build fail if interruption() can no longer be evaluated at compile time.
    constexpr KeyEvent interruption = KeyEvent::interruption();
    EXPECT_EQ(interruption.key, KeyCode::escape);
    EXPECT_TRUE(interruption.modifiers.isEmpty());
    EXPECT_NE(interruption, (KeyEvent{KeyCode::escape, M::shift}));
}

}  // namespace
using namespace input_HotKeyTests;
}  // namespace quorlane
