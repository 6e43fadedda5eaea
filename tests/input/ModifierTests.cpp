/*
 * Fixes the bit values of Modifier, its printed and parsed forms, and the Chord type built on it,
 * and ends with a short check of how Anchor is coded. Kinds and sides are separate bits, and much
 * of the behaviour tested here follows from that: a side is normally carried together with its
 * kind, printing merges the two into one name, and parsing a side word sets both. Parse failures
 * hand back the offending token, which the tests compare as text.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "base/Json.hpp"
#include "input/Chord.hpp"
#include "input/Modifier.hpp"
#include "windows/Anchor.hpp"

namespace quorlane {

// Readable failure messages: the bits in hex with the printed form.
void PrintTo(Modifier m, std::ostream* os) { *os << std::hex << "0x" << m.rawValue() << " " << m.description(); }

namespace {

using M = Modifier;

TEST(Modifier, UnionsAreTheTableBits) {
    EXPECT_EQ(M::kinds, M::control | M::shift | M::option | M::command | M::fn);
    EXPECT_EQ(M::sides, M::leftControl | M::rightControl | M::leftShift | M::rightShift | M::leftOption |
                            M::rightOption | M::leftCommand | M::rightCommand);
    EXPECT_EQ(M::recognized, M::kinds | M::sides);
    // The literal ties the unions to fixed bit positions. The comparisons above would still hold
    // if the bits were renumbered.
    EXPECT_EQ(M::recognized.rawValue(), 0x9E207Fu);
    // Subtraction clears only the bits named, so the left side stays behind without its kind.
    EXPECT_EQ((M::command | M::leftCommand | M::fn) - M::command, M::leftCommand | M::fn);
}

TEST(Modifier, EventFlagsKeepRecognisedBitsAndFnOnlyWhenPressed) {
    constexpr std::uint64_t capsLock = 0x10000, numericPad = 0x200000;
    // The two extra flags are not modifiers here and must be filtered out again.
    const std::uint64_t flags = (M::option | M::leftOption | M::fn).rawValue() | capsLock | numericPad;
    EXPECT_EQ(M::fromEventFlags(flags), M::option | M::leftOption | M::fn);
    EXPECT_EQ(M::fromEventFlags(flags, true), M::option | M::leftOption | M::fn);
    // A false second argument removes fn even though its bit is set in the flags; leaving the
    // argument out gives the same result as true.
    EXPECT_EQ(M::fromEventFlags(flags, false), M::option | M::leftOption);
    EXPECT_EQ(M::fromEventFlags(capsLock | numericPad), M{});
    EXPECT_EQ((M::command | M::rightCommand).eventFlags(), 0x100010u);
}

TEST(Modifier, PrintsAsTokensAndGlyphs) {
    struct Case {
        M value;
        std::vector<std::string> tokens;
        const char* glyphs;
    };
    // No recognised bit prints "none", but sides without their kinds print an empty string. With
    // both sides of command held, only the left one is named. Order is control, option, shift,
    // command, fn, whatever order the union uses.
    const Case cases[] = {
        {M{}, {}, "none"},
        {M(0x10000), {}, "none"},  // caps lock only
        {M::leftCommand | M::rightShift, {}, ""},  // sides without their kinds
        {M::option | M::fn, {"option", "fn"}, "⌥fn"},
        {M::command | M::leftCommand | M::rightCommand, {"left command"}, "L⌘"},
        {M::control | M::option | M::command | M::leftCommand | M::fn, {"control", "option", "left command", "fn"}, "⌃⌥L⌘fn"},
        {M::shift | M::rightShift | M::control | M::rightControl, {"right control", "right shift"}, "R⌃R⇧"},
        {M::fn | M::shift | M::option | M::leftOption, {"left option", "shift", "fn"}, "L⌥⇧fn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glyphs);
        EXPECT_EQ(c.value.tokens(), c.tokens);
        EXPECT_EQ(c.value.description(), c.glyphs);
    }
}

TEST(Modifier, SideBitOnlyForTheFourSidedKinds) {
    EXPECT_EQ(M::sideBit(M::shift, M::Side::left), M::leftShift);
    EXPECT_EQ(M::sideBit(M::shift, M::Side::right), M::rightShift);
    EXPECT_EQ(M::sideBit(M::control, M::Side::left), M::leftControl);
    EXPECT_EQ(M::sideBit(M::control, M::Side::right), M::rightControl);
    EXPECT_EQ(M::sideBit(M::option, M::Side::left), M::leftOption);
    EXPECT_EQ(M::sideBit(M::option, M::Side::right), M::rightOption);
    EXPECT_EQ(M::sideBit(M::command, M::Side::left), M::leftCommand);
    EXPECT_EQ(M::sideBit(M::command, M::Side::right), M::rightCommand);
    // The argument must be exactly one kind that has sides. fn has none, and command together with
    // leftCommand is already two bits.
    for (M notOneKind : {M::fn, M{}, M::command | M::leftCommand, M::command | M::shift, M::leftCommand})
        EXPECT_EQ(M::sideBit(notOneKind, M::Side::left), std::nullopt) << notOneKind.rawValue();
}

TEST(Modifier, ParseTokenReadsAliasesSidesAndGlyphs) {
    // A side, whether a word or a prefix as in "lcmd", yields the kind and the side bit together.
    // Blank text is not an error but the empty set.
    const std::pair<const char*, M> cases[] = {
        {"ctrl", M::control},
        {"CTRL", M::control},
        {"  Ctl\t", M::control},
        {"alt", M::option},
        {"⇧", M::shift},
        {"cmd", M::command},
        {"🌐", M::fn},
        {"Globe", M::fn},
        {"lcmd", M::command | M::leftCommand},
        {"RAlt", M::option | M::rightOption},
        {"left command", M::command | M::leftCommand},
        {" Right   Option ", M::option | M::rightOption},
        {"right ⌃", M::control | M::rightControl},
        {"\u00A0left shift\u3000", M::shift | M::leftShift},  // Unicode white space is trimmed too
        {"", M{}},
        {" \t ", M{}},
    };
    // A failed parse compares unequal to the expected value, so it is reported without being
    // dereferenced.
    for (const auto& [token, expected] : cases) EXPECT_EQ(M::parseToken(token), expected) << token;
}

TEST(Modifier, ParseTokenReportsTheTokenAsHandedIn) {
    // A side needs a following sided key that does not carry a side itself, which rules out "left
    // fn", "left" and "left lcmd". A combination such as "cmd+shift" is not one token.
    const char* bad[] = {"left fn", "right globe", "Left 🌐", "left lcmd", "right rshift", "left", "right ",
                         "cmd+shift", "hyper", "leftcmd", "left left cmd"};
    for (const char* token : bad) {
        auto parsed = M::parseToken(token);
        ASSERT_FALSE(parsed) << token;
        // The error keeps the input untrimmed: "right " comes back with its trailing space.
        EXPECT_EQ(parsed.error().token, token);
    }
}

TEST(Modifier, TokenListsSkipBlanksAndStopAtTheFirstError) {
    EXPECT_EQ(M::fromTokens({"left command", "fn"}), M::command | M::leftCommand | M::fn);
    EXPECT_EQ(M::fromTokens({"", "  ", "ctrl", "ctrl"}), M::control);
    EXPECT_EQ(M::fromTokens(std::vector<std::string>{}), M{});
    EXPECT_EQ(M::fromTokens({"cmd+shift"}).error().token, "cmd+shift");
    // Reading stops at " bad1", so "bad2" is not mentioned, and the leading space is kept.
    EXPECT_EQ(M::fromTokens({"ctrl", " bad1", "bad2"}).error().token, " bad1");
}

TEST(Modifier, ParsingFreeText) {
    // Plus, comma, hyphen and white space all separate words, and runs of them count as one. A
    // side word still joins the key after a separator, so "Right-Option" is one sided key.
    const std::pair<const char*, M> cases[] = {
        {"cmd+shift", M::command | M::shift},
        {"left cmd, fn", M::command | M::leftCommand | M::fn},
        {"Right-Option", M::option | M::rightOption},
        {"⌘⇧", M::command | M::shift},
        {"⌃⌥⌘", M::control | M::option | M::command},
        {"ctrl\talt\nshift", M::control | M::option | M::shift},
        {"  LEFT  ctrl ++ right\u3000alt ", M::control | M::leftControl | M::option | M::rightOption},
        {"", M{}},
        {" + , - ", M{}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(M::parsing(text), expected) << text;
}

TEST(Modifier, ParsingFailuresNameTheJoinedToken) {
    // A side word is joined to the word after it by one space, so "shift+right+globe" reports
    // "right globe". In "left right cmd" the side takes "right" as its key, and the error is "left
    // right". A trailing side has nothing to join and is reported alone.
    const std::pair<const char*, const char*> cases[] = {
        {"⌘x", "⌘x"},
        {"⌃ ⌥🌐", "⌥🌐"},  // a glyph run is split only when it is the whole text
        {"cmd left", "left"},
        {"Left FN", "left FN"},
        {"shift+right+globe", "right globe"},
        {"left right cmd", "left right"},
        {"cmd+sft+alt", "sft"},
    };
    for (const auto& [text, token] : cases) {
        auto parsed = M::parsing(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().token, token) << text;
    }
}

TEST(Modifier, UnknownTokenErrorMessage) {
    EXPECT_EQ(M::parseToken("left fn").error().description(),
              "Unknown modifier \"left fn\". Valid modifiers: control, option, shift, command, fn "
              "(aliases: ctrl, opt/alt, cmd, globe, and the ⌃⌥⇧⌘ glyphs).");
}

TEST(Modifier, CodesAsItsRawValue) {
    const M value = M::option | M::rightOption | M::fn;
    // The decimal form of 0x880040: fn is 0x800000, option 0x80000 and the right option side 0x40.
    EXPECT_EQ(dumpJson(value.toJson()), "8912960");
    EXPECT_EQ(decodeJson<M>(value.toJson()), value);
    // The raw value is unsigned, so a negative number must be refused, not wrapped.
    EXPECT_FALSE(decodeJson<M>(nlohmann::json(-1)));
    EXPECT_FALSE(decodeJson<M>(nlohmann::json("option")));
}

TEST(Chord, MatchesExactlyTheKindsWithTheRequiredSides) {
    struct Case {
        M chord;
        M held;
        bool matches;
    };
    const M optionFn = M::option | M::fn;
    const M commandRight = M::command | M::rightCommand;
    // A chord without a side accepts left, right or both. One that asks for the right side needs
    // that bit but tolerates the left one as well. The held kinds must equal the chord's kinds
    // exactly, and a chord with no kind matches nothing, not even an empty hand.
    const Case cases[] = {
        {optionFn, optionFn, true},
        {optionFn, optionFn | M::leftOption, true},
        {optionFn, optionFn | M::rightOption | M::leftOption, true},
        {optionFn, optionFn | M::shift, false},
        {optionFn, M::option, false},
        {optionFn, optionFn | M::command, false},
        {commandRight, M::command | M::leftCommand, false},
        {commandRight, M::command | M::leftCommand | M::rightCommand, true},
        {commandRight, M::command, false},
        {M{}, M{}, false},
        {M{}, M::command, false},
        {M::leftCommand, M::leftCommand, false},  // sides without a kind are not a chord
    };
    for (const auto& c : cases) EXPECT_EQ(Chord(c.chord).matches(c.held), c.matches) << c.chord.description() << " held " << c.held.description();
}

TEST(Chord, JsonRoundTripWithTokens) {
    const Chord chord(M::command | M::leftCommand | M::fn);
    EXPECT_EQ(dumpJson(chord.toJson()), R"({"modifiers":["left command","fn"]})");
    EXPECT_EQ(decodeJson<Chord>(chord.toJson()), chord);
    EXPECT_EQ(dumpJson(Chord(M::option | M::fn).toJson()), R"({"modifiers":["option","fn"]})");
    EXPECT_EQ(chord.description(), "L⌘fn");
}

TEST(Chord, DecodingFailsOnAnyBadToken) {
    // An empty list is valid and gives the empty chord; a missing or null list is an error, unlike
    // in a hotkey.
    EXPECT_EQ(decodeJson<Chord>(nlohmann::json::parse(R"({"modifiers": []})")), Chord{});
    EXPECT_EQ(decodeJson<Chord>(nlohmann::json::parse(R"({"modifiers": ["Option", " ", "⌘"], "x": 1})")),
              Chord(M::option | M::command));
    // One bad entry fails the whole chord, even next to a valid "option".
    const char* bad[] = {
        R"({})",
        R"({"modifiers": null})",
        R"({"modifiers": "option"})",
        R"({"modifiers": ["option", 3]})",
        R"({"modifiers": ["left"]})",
        R"({"modifiers": ["option", "cmd+shift"]})",
        R"(["option"])",
    };
    for (const char* text : bad) EXPECT_FALSE(decodeJson<Chord>(nlohmann::json::parse(text))) << text;
    auto error = decodeJson<Chord>(nlohmann::json::parse(R"({"modifiers": ["hyper"]})")).error();
    EXPECT_EQ(error.path, "modifiers");
    // The decoder passes on the parser's own message, so the two texts have to stay identical.
    EXPECT_EQ(error.message, M::UnknownTokenError{"hyper"}.description());
}

TEST(Anchor, CodesByCaseName) {
    // Checks the order of the cases as well as their number.
    EXPECT_EQ(allCases<Anchor>(), (std::array{Anchor::bottomRight, Anchor::nearestCorner}));
    EXPECT_EQ(dumpJson(jsonEnum(Anchor::nearestCorner)), R"("nearestCorner")");
    EXPECT_EQ(decodeJson<Anchor>(nlohmann::json("bottomRight")), Anchor::bottomRight);
    EXPECT_EQ(decodeJson<Anchor>(nlohmann::json("nearestCorner")), Anchor::nearestCorner);
    // Names are matched by exact case, and the number 0 below is not accepted in place of a name.
    for (const char* bad : {"topLeft", "BottomRight", ""}) EXPECT_FALSE(decodeJson<Anchor>(nlohmann::json(bad))) << bad;
    EXPECT_FALSE(decodeJson<Anchor>(nlohmann::json(0)));
}

}  // namespace
}  // namespace quorlane
