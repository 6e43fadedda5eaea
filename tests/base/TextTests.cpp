/*
 * Pins down what the Text functions and TextRegex answer for Unicode text: normal forms,
 * graphemes, UTF-16 offsets, case and accent folding, white space, code point classes, words,
 * patterns and malformed UTF-8. Many tests are tables of input and expected output walked by one
 * loop, with small helpers that reduce results to plain strings. Text goes in as UTF-8 while
 * positions are given in bytes, in UTF-16 units or in both, so many inputs mix characters whose
 * two lengths differ. One test changes ICU's process-wide default locale and restores it when it
 * ends.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <atomic>
#include <random>
#include <thread>
#include <unordered_set>

#include "base/Text.hpp"

namespace quorlane {
namespace base_TextTests {

using Text::ByteRange;
using Text::Utf16Range;

// Keeps just the text of each segment, so a test can compare the cuts in one line and check the
// ranges separately.
std::vector<std::string> texts(const std::vector<Text::Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.text);
    return out;
}

// An error from allMatches fails the test but leaves an empty list, so the caller's comparison
// still runs and prints the pattern or text it was given.
std::vector<std::string> matchTexts(const TextRegex& regex, std::string_view text) {
    const auto matches = regex.allMatches(text);
    EXPECT_TRUE(matches.has_value());
    std::vector<std::string> out;
    if (matches)
        for (const auto& m : *matches) out.push_back(m.text());
    return out;
}

// For patterns that must compile; bad ones go to TextRegex::compile directly. EXPECT is used
// because googletest's ASSERT macros return without a value and so do not fit a function that
// returns one.
TextRegex compiled(std::string_view pattern, TextRegex::Options options = {}) {
    auto regex = TextRegex::compile(pattern, options);
    EXPECT_TRUE(regex.has_value()) << pattern;
    return *regex;
}

// Sets ICU's default locale for one test and puts the old one back.
class DefaultLocale {
public:
    // The old default is saved in the initialiser, which runs before the body sets the new one.
    // The default belongs to the whole process, so nothing running at the same time should depend
    // on it while this object lives.
    explicit DefaultLocale(const char* name) : saved_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~DefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

// ---- Normalisation ---------------------------------------------------------------------------

TEST(Text, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
    // The accented letters are single code points here and a letter plus a combining mark in the
    // next string: the same text to a reader, but different bytes.
    const std::string composed = "Caf\u00E9 \u00C5ngstr\u00F6m";
    const std::string decomposed = "Cafe\u0301 A\u030Angstro\u0308m";
    ASSERT_NE(composed, decomposed);

    EXPECT_TRUE(Text::canonicallyEqual(composed, decomposed));
    EXPECT_EQ(Text::canonicalHash(composed), Text::canonicalHash(decomposed));
    EXPECT_EQ(Text::canonicalCompare(composed, decomposed), std::strong_ordering::equal);
    EXPECT_EQ(Text::nfc(decomposed), composed);
    EXPECT_EQ(Text::nfd(composed), decomposed);
    // Five bytes are "Caf" and the two bytes of é. An accent still counts as a difference here;
    // the diacritic folding further down ignores it.
    EXPECT_FALSE(Text::canonicallyEqual("Cafe", composed.substr(0, 5)));

    // Ordered by scalar values after normalising: U+00E9 sorts after "f" even when written as e + U+0301.
    EXPECT_EQ(Text::canonicalCompare("e\u0301", "f"), std::strong_ordering::greater);
    // Z is U+005A and a is U+0061, so capitals come before small letters. This is code point
    // order, not the alphabetical order of a language.
    EXPECT_EQ(Text::canonicalCompare("Z", "a"), std::strong_ordering::less);

    // Hash and equality must agree: if the two spellings hashed differently, the set could search
    // the wrong bucket, miss the name and take in a duplicate.
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> names{composed};
    EXPECT_TRUE(names.contains(decomposed));
    EXPECT_FALSE(names.insert(decomposed).second);
}

// ---- Graphemes, UTF-16 and prefixes ------------------------------------------------------------

TEST(Text, GraphemeCountsUserPerceivedCharacters) {
    // The count is neither bytes nor code points: the family is four emoji of 4 bytes and three
    // joiners of 3 bytes, so 7 code points and 25 bytes, yet one character.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},                                      // CR LF is one
        {"a\r\nb", 3},
        {"\n\r", 2},                                      // LF CR is two
        {"e\u0301", 1},                                   // letter + combining accent
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},  // family ZWJ sequence
        {"\U0001F3F3\uFE0F\u200D\U0001F308", 1},          // rainbow flag
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},  // two regional-indicator flags
        {"\U0001F44D\U0001F3FD", 1},                      // skin-tone modifier
        {"\u1100\u1161\u11A8", 1},                        // Hangul jamo syllable
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Text::graphemeCount(text), count) << text;
}

TEST(Text, GraphemesCarryByteAndUtf16Ranges) {
    const std::string text = "a\U0001F1E9\U0001F1EA\r\ne\u0301";
    const auto parts = Text::graphemes(text);
    ASSERT_EQ(texts(parts), (std::vector<std::string>{"a", "\U0001F1E9\U0001F1EA", "\r\n", "e\u0301"}));
    // Ranges are offset and length, not start and end. The flag is two code points of 4 bytes and
    // 2 units each, so it covers bytes 1 to 8 and units 1 to 4. CR LF takes bytes 9 and 10 and
    // units 5 and 6, which puts the accented e at byte 11 and unit 7.
    EXPECT_EQ(parts[1].bytes, (ByteRange{1, 8}));
    EXPECT_EQ(parts[1].utf16, (Utf16Range{1, 4}));
    EXPECT_EQ(parts[3].bytes, (ByteRange{11, 3}));
    EXPECT_EQ(parts[3].utf16, (Utf16Range{7, 2}));
}

TEST(Text, Utf16OffsetsAroundAstralCharacters) {
    const std::string text = "a\U0001F600b\u00E9";  // bytes: a(0) 😀(1..4) b(5) é(6..7); units: a 😀😀 b é
    EXPECT_EQ(Text::utf16Length(text), 5u);
    EXPECT_EQ(Text::utf16Length(""), 0u);

    // Byte 5 is b. Before it lie a, one byte and one unit, and the emoji, four bytes but two
    // units, which makes 3.
    EXPECT_EQ(Text::utf16OffsetFromByte(text, 5), 3u);
    EXPECT_EQ(Text::utf16OffsetFromByte(text, 3), 1u);   // inside the emoji: back to its start
    EXPECT_EQ(Text::utf16OffsetFromByte(text, 99), 5u);  // clamped
    EXPECT_EQ(Text::byteOffsetFromUtf16(text, 3), 5u);
    EXPECT_EQ(Text::byteOffsetFromUtf16(text, 2), 1u);   // between the surrogates: back to the pair
    EXPECT_EQ(Text::byteOffsetFromUtf16(text, 99), text.size());

    EXPECT_EQ(Text::utf16Substring(text, {1, 2}), "\U0001F600");
    // The range asks for the second half of the emoji and b. Its start moves back to unit 1, so
    // three units come back for the two requested.
    EXPECT_EQ(Text::utf16Substring(text, {2, 2}), "\U0001F600b");  // half pairs widen, never cut
    // Two units are left from 3 on, so a length of 50 is cut down to them.
    EXPECT_EQ(Text::utf16Substring(text, {3, 50}), "b\u00E9");
    EXPECT_EQ(Text::byteRangeFromUtf16(text, {1, 3}), (ByteRange{1, 5}));
    EXPECT_EQ(Text::utf16RangeFromBytes(text, {5, 3}), (Utf16Range{3, 2}));
    // Byte 2 lies inside the emoji, and the range grows to the whole character, units 1 and 2.
    EXPECT_EQ(Text::utf16RangeFromBytes(text, {2, 1}), (Utf16Range{1, 2}));

    EXPECT_EQ(Text::fromUtf16(Text::toUtf16(text)), text);
    EXPECT_EQ(Text::fromUtf16(u"a\xD800"), "a\uFFFD");  // unpaired surrogate
}

TEST(Text, PrefixesNeverCutACodePointAndOptionallyNoGrapheme) {
    const std::string text = "ae\u0301\U0001F600\r\nz";  // units: a e ◌́ 😀😀 \r \n z
    EXPECT_EQ(Text::prefixGraphemes(text, 2), "ae\u0301");
    EXPECT_EQ(Text::prefixGraphemes(text, 4), "ae\u0301\U0001F600\r\n");
    EXPECT_EQ(Text::prefixGraphemes(text, 40), text);
    EXPECT_EQ(Text::prefixGraphemes(text, 0), "");
    // CR LF is the third grapheme, so three graphemes make four bytes here.
    EXPECT_EQ(Text::prefixGraphemes("ab\r\ncd", 3), "ab\r\n");

    // A limit of 2 units ends between e and its accent: the codePoint boundary keeps the bare e,
    // while grapheme goes back to a. A limit of 6 ends between CR and LF, where codePoint keeps
    // the CR and grapheme drops it. The result may be shorter than the limit, but not longer.
    const std::tuple<std::size_t, Text::Boundary, std::string> cases[] = {
        {2, Text::Boundary::codePoint, "ae"},
        {2, Text::Boundary::grapheme, "a"},
        {4, Text::Boundary::codePoint, "ae\u0301"},  // the emoji would need units 4 and 5
        {5, Text::Boundary::codePoint, "ae\u0301\U0001F600"},
        {6, Text::Boundary::codePoint, "ae\u0301\U0001F600\r"},
        {6, Text::Boundary::grapheme, "ae\u0301\U0001F600"},
        {100, Text::Boundary::grapheme, text},
    };
    for (const auto& [units, boundary, expected] : cases)
        EXPECT_EQ(Text::prefixUtf16(text, units, boundary), expected) << units;
    EXPECT_EQ(Text::prefixUtf16("ab\r\n", 3, Text::Boundary::grapheme), "ab");
    EXPECT_EQ(Text::prefixUtf16("ab\r\n", 3, Text::Boundary::codePoint), "ab\r");
}

// ---- Case and diacritics ----------------------------------------------------------------------

TEST(Text, TurkishDottedIOnlyUnderATurkishLocale) {
    const std::tuple<std::string, std::string, std::string, std::string> lowerCases[] = {
        // text, locale, lowercased, uppercased
        {"I", "", "i", "I"},
        {"i", "", "i", "I"},
        {"I", "tr", "\u0131", "I"},
        {"i", "tr", "i", "\u0130"},
        {"\u0130", "tr_TR", "i", "\u0130"},
        {"I", "en_US_POSIX", "i", "I"},
    };
    for (const auto& [text, locale, lower, upper] : lowerCases) {
        EXPECT_EQ(Text::lowercased(text, locale), lower) << text << " " << locale;
        EXPECT_EQ(Text::uppercased(text, locale), upper) << text << " " << locale;
    }

    // The root mapping ignores the process locale.
    const DefaultLocale turkish("tr_TR");
    // Proves that the default did change; without this, the root checks that follow could pass
    // under an ordinary locale and show nothing.
    EXPECT_EQ(Text::currentLocale(), "tr_TR");
    EXPECT_EQ(Text::lowercased("TITLE"), "title");
    EXPECT_EQ(Text::uppercased("title"), "TITLE");
    EXPECT_EQ(Text::caseFolded("TITLE"), "title");
    // The Turkish rules come in once the locale is passed along, so the same TITLE now gets a
    // dotless ı.
    EXPECT_EQ(Text::lowercased("TITLE", Text::currentLocale()), "t\u0131tle");
}

TEST(Text, CaseMappingAndFolding) {
    // ß becomes SS, so six letters turn into seven. The result must not be sized or indexed by the
    // input.
    EXPECT_EQ(Text::uppercased("stra\u00DFe"), "STRASSE");
    // Letters after the first in a word are lowered, so wORLD becomes World and not WORLD.
    EXPECT_EQ(Text::titlecased("hello wORLD, \u00E9t\u00E9"), "Hello World, \u00C9t\u00E9");
    // Σ becomes ς at the end of a word and σ elsewhere, so lowercasing has to look at the
    // neighbours and cannot go letter by letter.
    EXPECT_EQ(Text::lowercased("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
    // Lowercasing would not make these equal, since straße and strasse still differ; folding
    // brings both to one form.
    EXPECT_EQ(Text::caseFolded("Stra\u00DFe"), Text::caseFolded("STRASSE"));
    EXPECT_EQ(Text::caseFolded("I", "tr"), "\u0131");
    EXPECT_EQ(Text::caseFolded("\u0130", "tr"), "i");
    EXPECT_TRUE(Text::equalsIgnoringCase("\u00C9T\u00C9", "e\u0301te\u0301"));  // also canonical
    // Case is ignored here but accents are not, so É and e remain different letters.
    EXPECT_FALSE(Text::equalsIgnoringCase("\u00C9T\u00C9", "ete"));
}

TEST(Text, DiacriticFoldingMatchesAccentedAndPlainLetters) {
    // Not every combining mark is dropped. Latin accents and Hebrew points go, but the Devanagari
    // vowel signs and virama stay, as does U+FE0F, which selects the emoji form of the heart.
    const std::pair<std::string, std::string> folds[] = {
        {"Caf\u00E9", "Cafe"},
        {"Cafe\u0301", "Cafe"},
        {"\u00C5ngstr\u00F6m", "Angstrom"},
        {"Vi\u1EC7t Nam", "Viet Nam"},
        {"fa\u00E7ade na\u00EFve", "facade naive"},
        {"\u00F8l \u0142\u00F3d\u017A stra\u00DFe", "\u00F8l \u0142odz stra\u00DFe"},  // ø, ł, ß have no mark to strip
        {"\u2764\uFE0F", "\u2764\uFE0F"},                                             // emoji presentation kept
        {"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", "\u05E9\u05DC\u05D5\u05DD"},    // Hebrew points
        {"\u0939\u093F\u0928\u094D\u0926\u0940", "\u0939\u093F\u0928\u094D\u0926\u0940"},  // a virama spells, it stays
    };
    for (const auto& [text, folded] : folds) EXPECT_EQ(Text::diacriticFolded(text), folded) << text;

    EXPECT_TRUE(Text::equalsIgnoringCaseAndDiacritics("Caf\u00E9 Notes", "cafe notes"));
    // One side is decomposed and in capitals, the other composed and partly in small letters, so
    // spelling, case and accents all have to be evened out.
    EXPECT_TRUE(Text::equalsIgnoringCaseAndDiacritics("CAFE\u0301", "caf\u00E9"));
    EXPECT_FALSE(Text::equalsIgnoringCaseAndDiacritics("cafe", "cafes"));
    EXPECT_EQ(Text::matchFolded("\u00C9COLE \u00C9T\u00C9"), "ecole ete");
    EXPECT_EQ(Text::matchFolded("\u0130stanbul"), "istanbul");
    EXPECT_EQ(Text::matchFolded("\u0130stanbul", "tr"), "istanbul");
    EXPECT_EQ(Text::matchFolded("ISPARTA", "tr"), "\u0131sparta");
}

// ---- White space and classes ------------------------------------------------------------------

TEST(Text, WhiteSpaceClassesFollowTheUnicodeProperty) {
    struct Case {
        char32_t cp;
        bool whitespace;
        bool newline;
    };
    // No row is both white space and newline: spaces and tab fall on one side, line breaks with
    // vertical tab and form feed on the other. U+200B and U+FEFF are neither. 0x110000 is one past
    // the last code point and must simply answer false.
    const Case cases[] = {
        {U' ', true, false},     {U'\t', true, false},    {0x00A0, true, false},  {0x3000, true, false},
        {0x2009, true, false},   {0x1680, true, false},   {U'\n', false, true},   {U'\r', false, true},
        {0x0B, false, true},     {0x0C, false, true},     {0x85, false, true},    {0x2028, false, true},
        {0x2029, false, true},   {0x200B, false, false},  {0xFEFF, false, false}, {U'a', false, false},
        {0x110000, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::isWhitespace(c.cp), c.whitespace) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_EQ(Text::isNewline(c.cp), c.newline) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_EQ(Text::isWhitespaceOrNewline(c.cp), c.whitespace || c.newline)
            << std::hex << static_cast<uint32_t>(c.cp);
    }
}

TEST(Text, TrimmingWhiteSpaceAloneOrWithLineBreaks) {
    EXPECT_EQ(Text::trimWhitespace("\u00A0 hi there\u3000\t"), "hi there");
    // A line break is not trimmed by this one and shields the spaces behind it, so the text comes
    // back unchanged.
    EXPECT_EQ(Text::trimWhitespace("\n hi \n"), "\n hi \n");
    EXPECT_EQ(Text::trimWhitespaceAndNewlines("\u2028\r\n hi there \u00A0\n\u0085"), "hi there");
    EXPECT_EQ(Text::trimWhitespaceAndNewlines(" \n\t\u3000"), "");
    EXPECT_EQ(Text::trimWhitespaceAndNewlines("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is no white space
    EXPECT_EQ(Text::trimmed("...hello?!", [](char32_t c) { return c == U'.' || c == U'?' || c == U'!'; }),
              "hello");
    EXPECT_TRUE(Text::isBlank(" \u00A0\r\n\u3000"));
    // Empty text counts as blank, so callers need no separate check for it.
    EXPECT_TRUE(Text::isBlank(""));
    EXPECT_FALSE(Text::isBlank(" . "));
}

TEST(Text, SplittingOnWhiteSpaceAndSeparators) {
    const std::string text = " one\u00A0tw\u00F6\u3000 \U0001F600\nfour\t";
    const auto pieces = Text::splitOnWhitespace(text);
    ASSERT_EQ(texts(pieces), (std::vector<std::string>{"one", "tw\u00F6", "\U0001F600", "four"}));
    // The leading space, "one" and the two-byte no-break space come first, so this piece starts at
    // byte 6. Its ö takes two bytes, which makes four bytes for three letters.
    EXPECT_EQ(pieces[1].bytes, (ByteRange{6, 4}));
    // Units before "four": 5 up to the second word, 3 for it, 2 spaces, 2 for the emoji and 1 line
    // break, 13 in all.
    EXPECT_EQ(pieces[3].utf16, (Utf16Range{13, 4}));
    EXPECT_TRUE(Text::splitOnWhitespace(" \n ").empty());

    // split keeps empty pieces, including the one after a trailing separator, whereas
    // splitOnWhitespace drops them. An empty separator gives the whole text back as one piece.
    EXPECT_EQ(Text::split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(Text::split("a -> b", " -> "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Text::split("abc", ""), (std::vector<std::string>{"abc"}));
}

TEST(Text, CodePointClasses) {
    struct Case {
        char32_t cp;
        bool letter, number, digit, punctuation, symbol, alphanumeric, upper, lower;
    };
    // Some rows are easy to get wrong: a titlecase letter counts as uppercase, a combining mark is
    // alphanumeric without being a letter, ½ is a number but not a digit, and + is a symbol while
    // - is punctuation.
    const Case cases[] = {
        {U'a', true, false, false, false, false, true, false, true},
        {0x03A9, true, false, false, false, false, true, true, false},   // Ω
        {0x01C5, true, false, false, false, false, true, true, false},   // ǅ titlecase
        {0x65E5, true, false, false, false, false, true, false, false},  // 日
        {U'7', false, true, true, false, false, true, false, false},
        {0x0663, false, true, true, false, false, true, false, false},   // Arabic-Indic 3
        {0x00BD, false, true, false, false, false, true, false, false},  // ½
        {0x0301, false, false, false, false, false, true, false, false}, // combining acute: a mark
        {U'!', false, false, false, true, false, false, false, false},
        {0x00AB, false, false, false, true, false, false, false, false}, // «
        {U'-', false, false, false, true, false, false, false, false},
        {0x20AC, false, false, false, false, true, false, false, false}, // €
        {U'+', false, false, false, false, true, false, false, false},
        {0x1F600, false, false, false, false, true, false, false, false},
        {U'_', false, false, false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Names the row by its code point in decimal; a failed comparison of two bools would not
        // tell which one it was.
        SCOPED_TRACE(static_cast<uint32_t>(c.cp));
        EXPECT_EQ(Text::isLetter(c.cp), c.letter);
        EXPECT_EQ(Text::isNumber(c.cp), c.number);
        EXPECT_EQ(Text::isDigit(c.cp), c.digit);
        EXPECT_EQ(Text::isPunctuation(c.cp), c.punctuation);
        EXPECT_EQ(Text::isSymbol(c.cp), c.symbol);
        EXPECT_EQ(Text::isAlphanumeric(c.cp), c.alphanumeric);
        EXPECT_EQ(Text::isUppercase(c.cp), c.upper);
        EXPECT_EQ(Text::isLowercase(c.cp), c.lower);
    }
}

TEST(Text, CodePointIterationReportsOffsetsAndReplacesBadBytes) {
    const std::string text = "a\xFF\U0001F600\u00E9";
    std::vector<std::pair<char32_t, std::size_t>> seen;
    const auto view = Text::codePoints(text);
    // The loop is written out because offset() belongs to the iterator, which a range-based for
    // would hide. The bad byte reads as U+FFFD but advances one byte, so the emoji starts at 2 and
    // é at 2 + 4 = 6.
    for (auto it = view.begin(); it != view.end(); ++it) seen.emplace_back(*it, it.offset());
    EXPECT_EQ(seen, (std::vector<std::pair<char32_t, std::size_t>>{{U'a', 0}, {0xFFFD, 1}, {0x1F600, 2}, {0xE9, 6}}));
}

// ---- Words ------------------------------------------------------------------------------------

TEST(Text, WordsFollowUnicodeSegmentation) {
    const std::string text = "Hello, w\u00F6rld! don't 3.5 \U0001F600 \u65E5\u672C\u8A9E \u043F\u0440\u0438\u0432\u0435\u0442.";
    const auto found = Text::words(text);
    // The apostrophe in don't and the point in 3.5 do not split a word, while the emoji and loose
    // punctuation are left out. The Japanese word is found as one piece although its characters
    // would each be a letter alone.
    ASSERT_EQ(texts(found), (std::vector<std::string>{"Hello", "w\u00F6rld", "don't", "3.5", "\u65E5\u672C\u8A9E",
                                                      "\u043F\u0440\u0438\u0432\u0435\u0442"}));
    EXPECT_EQ(found[1].bytes, (ByteRange{7, 6}));
    EXPECT_EQ(found[1].utf16, (Utf16Range{7, 5}));
    EXPECT_EQ(found[4].utf16, (Utf16Range{27, 3}));  // after the emoji's two units
    EXPECT_TRUE(Text::words(" , . ").empty());
}

// ---- Regular expressions ------------------------------------------------------------------------

TEST(TextRegex, WordBoundariesUnderUnicodeWordsWorkOnNonAsciiWords) {
    struct Case {
        const char* pattern;
        const char* text;
        bool unicodeWords;
        std::vector<std::string> expected;
    };
    // The first two texts each hold a longer word that starts with the same letters, naïvely and
    // наш, so a boundary wrongly seen between two letters would give an extra match.
    const Case cases[] = {
        {"\\bna\u00EFve\\b", "a na\u00EFve idea, na\u00EFvely", true, {"na\u00EFve"}},
        {"\\b\u043D\u0430\\b", "\u043D\u0430\u0448 \u043D\u0430 \u0441\u0442\u043E\u043B\u0435", true, {"\u043D\u0430"}},
        {"\\bt\\b", "don't", true, {}},      // the apostrophe is inside the word
        {"\\bt\\b", "don't", false, {"t"}},  // the classic rule sees a boundary there
        {"\\b\\w+\\b", "caf\u00E9 \u00FCber", true, {"caf\u00E9", "\u00FCber"}},
        {"\\b\u00C9T\u00C9\\b", "un \u00E9t\u00E9 chaud", true, {}},  // case matters without the flag
    };
    for (const auto& c : cases) {
        const auto regex = compiled(c.pattern, {.unicodeWordBoundaries = c.unicodeWords});
        EXPECT_EQ(matchTexts(regex, c.text), c.expected) << c.pattern << " in " << c.text;
    }
    EXPECT_EQ(matchTexts(compiled("\\b\u00C9T\u00C9\\b", {.caseInsensitive = true, .unicodeWordBoundaries = true}),
                         "un \u00E9t\u00E9 chaud"),
              (std::vector<std::string>{"\u00E9t\u00E9"}));
}

TEST(TextRegex, MatchesReportUtf16AndByteRangesWithGroups) {
    const auto regex = compiled("(?<key>\\p{L}+)=(\\d+)?");
    const std::string text = "\U0001F600 w\u00F6rd=12 x=";
    const auto matches = regex.allMatches(text);
    ASSERT_TRUE(matches.has_value());
    ASSERT_EQ(matches->size(), 2u);

    const auto& first = (*matches)[0];
    EXPECT_EQ(first.text(), "w\u00F6rd=12");
    // The emoji and the space take 3 units but 5 bytes, and ö takes one unit but two bytes, hence
    // 7 units against 8 bytes.
    EXPECT_EQ(first.utf16(), (Utf16Range{3, 7}));
    EXPECT_EQ(first.bytes(), (ByteRange{5, 8}));
    // Entry 0 is the whole match, so a pattern with two groups has three entries, while
    // groupCount() counts 2.
    ASSERT_EQ(first.groups.size(), 3u);
    EXPECT_EQ(first.groups[1]->text, "w\u00F6rd");
    EXPECT_EQ(first.groups[2]->utf16, (Utf16Range{8, 2}));
    EXPECT_FALSE((*matches)[1].groups[2].has_value());  // the optional number took no part

    EXPECT_EQ(regex.groupCount(), 2u);
    EXPECT_EQ(regex.groupNumber("key"), 1u);
    EXPECT_EQ(regex.groupNumber("nope"), std::nullopt);
    EXPECT_EQ(regex.firstMatch(text)->text(), "w\u00F6rd=12");
    EXPECT_FALSE(regex.firstMatch("12").has_value());
    EXPECT_TRUE(compiled("\\d+").matchesWhole("123"));
    EXPECT_FALSE(compiled("\\d+").matchesWhole("123a"));
}

TEST(TextRegex, OptionsChangeWhatMatches) {
    // Without multiline, ^ and $ hold at the ends of the text and not at the line break inside it.
    // In the same way the dot stops at a line break unless dotMatchesAll is set.
    EXPECT_FALSE(compiled("^b$").matches("a\nb"));
    EXPECT_TRUE(compiled("^b$", {.multiline = true}).matches("a\nb"));
    EXPECT_FALSE(compiled("a.b").matches("a\nb"));
    EXPECT_TRUE(compiled("a.b", {.dotMatchesAll = true}).matches("a\nb"));
    EXPECT_FALSE(compiled("stra\u00DFe").matches("STRASSE"));
    EXPECT_TRUE(compiled("\u00E9t\u00E9", {.caseInsensitive = true}).matches("\u00C9T\u00C9"));
}

TEST(TextRegex, ReplacesLiterallyOrByTemplate) {
    const auto regex = compiled("(\\w+)@(\\w+)");
    // With no mode given the replacement is literal, so $2 and \1 go in as plain characters and
    // the caller has nothing to escape.
    EXPECT_EQ(regex.replaceAll("me@home, you@work", "$2\\1").value(), "$2\\1, $2\\1");
    EXPECT_EQ(regex.replaceAll("me@home, you@work", "$2 of $1", TextRegex::Replacement::groupTemplate).value(),
              "home of me, work of you");
    // In a template, a backslash before the dollar sign turns the group reference into plain text.
    EXPECT_EQ(regex.replaceAll("me@x", "\\$1", TextRegex::Replacement::groupTemplate).value(), "$1");
    EXPECT_EQ(regex.replaceAll("\U0001F600 no match", "x").value(), "\U0001F600 no match");

    // The pattern has two groups, so $7 refers to none. That comes back as an error value, not as
    // empty text in the result.
    const auto bad = regex.replaceAll("me@home", "$7", TextRegex::Replacement::groupTemplate);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, TextRegex::Error::Kind::invalidReplacement);
}

TEST(TextRegex, MatchLimitFailsInsteadOfAnsweringPartially) {
    const auto regex = compiled("a");
    // The limit is the number of matches allowed: four fit into 4 and fail with 3, alike for all
    // three methods. A caller thus never mistakes a cut-off list for the full one.
    EXPECT_EQ(regex.allMatches("aaaa", 4)->size(), 4u);
    EXPECT_EQ(regex.matchCount("aaaa", 4).value(), 4u);
    EXPECT_EQ(regex.replaceAll("aaaa", "b", TextRegex::Replacement::literal, 4).value(), "bbbb");

    EXPECT_EQ(regex.allMatches("aaaa", 3).error().kind, TextRegex::Error::Kind::tooManyMatches);
    EXPECT_EQ(regex.matchCount("aaaa", 3).error().kind, TextRegex::Error::Kind::tooManyMatches);
    EXPECT_EQ(regex.replaceAll("aaaa", "b", TextRegex::Replacement::literal, 3).error().kind,
              TextRegex::Error::Kind::tooManyMatches);
    // With nothing to match, even a limit of 0 succeeds; it takes one match too many to fail.
    EXPECT_EQ(regex.allMatches("bbb", 0)->size(), 0u);
}

TEST(TextRegex, EscapedLiteralsMatchExactlyEveryMetacharacter) {
    const std::string metacharacters = "\\^$.|?*+()[]{}";
    std::vector<std::string> triggers = {"a.b(c)", "c++", "$5", "[x]", "?!", "a\\b", "x{1,2}", "^_^", "a|b",
                                         "\\Q.\\E", "caf\u00E9 (\u00E0 la carte)", "new line"};
    // Adds one trigger per metacharacter, set between letters, so that a single character left
    // unescaped shows up on its own.
    for (const char c : metacharacters) triggers.push_back(std::string("x") + c + "y");

    for (const auto& trigger : triggers) {
        const std::string pattern = TextRegex::escaped(trigger);
        // The result must not use \Q...\E quoting, which a trigger containing \E would end early.
        // Triggers with a backslash are skipped, because escaping one that contains \Q itself can
        // leave those two characters in the pattern.
        if (trigger.find('\\') == std::string::npos) {
            EXPECT_EQ(pattern.find("\\Q"), std::string::npos) << trigger;
        }
        const auto regex = compiled(pattern, {.caseInsensitive = true});
        EXPECT_TRUE(regex.matchesWhole(trigger)) << trigger;
        // Finds the trigger once between other characters and once at the very end, so its escaped
        // form must not depend on what surrounds it.
        const auto inText = regex.allMatches("<" + trigger + "> and " + trigger);
        ASSERT_TRUE(inText.has_value());
        EXPECT_EQ(inText->size(), 2u) << trigger;
    }
    EXPECT_EQ(TextRegex::escaped("a.b(c)"), "a\\.b\\(c\\)");
    EXPECT_FALSE(compiled(TextRegex::escaped("a.b(c)")).matches("axbc"));
    // A space is literal as well: one in the trigger does not match two in the text.
    EXPECT_FALSE(compiled(TextRegex::escaped("new line")).matches("new  line"));

    // Escaped triggers joined into one guarded alternation, longest first.
    const std::string alternation = TextRegex::escaped("new paragraph") + "|" + TextRegex::escaped("c++") + "|" +
                                    TextRegex::escaped("new");
    // The lookarounds do the work of \b, which would not hold between the last + of c++ and a
    // space. They turn down news and renew. Order matters since alternation takes the first branch
    // that fits: with "new" in front, "New paragraph" would match as "New" alone.
    const auto rules = compiled("(?<![\\p{L}\\p{N}_])(?:" + alternation + ")(?![\\p{L}\\p{N}_])",
                                {.caseInsensitive = true});
    EXPECT_EQ(matchTexts(rules, "New paragraph: c++ news renew new"),
              (std::vector<std::string>{"New paragraph", "c++", "new"}));
}

TEST(TextRegex, BadPatternsGiveTypedErrors) {
    // The last pattern has balanced brackets and valid repeats, but its lookbehind has no upper
    // length, which the engine refuses just like a syntax error.
    const char* patterns[] = {"a(b", "[z-a]", "*a", "a{2,1}", "(?<name", "\\", "(?<!a+)b"};
    for (const char* pattern : patterns) {
        const auto regex = TextRegex::compile(pattern);
        ASSERT_FALSE(regex.has_value()) << pattern;
        EXPECT_EQ(regex.error().kind, TextRegex::Error::Kind::invalidPattern) << pattern;
        EXPECT_FALSE(regex.error().message.empty());
    }
    const auto unclosed = TextRegex::compile("ab(cd");
    ASSERT_FALSE(unclosed.has_value());
    // The offset is optional, so callers have to check for it even though an unclosed bracket does
    // report one.
    EXPECT_TRUE(unclosed.error().patternOffset.has_value());
}

TEST(TextRegex, OneCompiledRegexServesSeveralThreads) {
    const auto regex = compiled("(?<![\\p{L}\\p{N}_])(?:w\u00F6rd|x)(?![\\p{L}\\p{N}_])", {.caseInsensitive = true});
    // Expected in each round: three matches, WÖRD and the two single x, as wörds fails the closing
    // guard; 16 graphemes; and four words, since the emoji is not one.
    const std::string text = "W\u00D6RD x w\u00F6rds \U0001F600 x";
    // The threads count their failures here and the test makes one check at the end, so 4 threads
    // of 200 rounds give one number instead of up to 800 messages.
    std::atomic<int> wrong{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto matches = regex.allMatches(text);
                if (!matches || matches->size() != 3 || Text::graphemeCount(text) != 16 ||
                    Text::words(text).size() != 4)
                    ++wrong;
            }
        });
    // Destroying a jthread joins it, so clearing the vector waits for all rounds; read earlier,
    // the count could miss late failures.
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Invalid UTF-8 --------------------------------------------------------------------------------

TEST(Text, InvalidUtf8IsReplacedNeverThrown) {
    // One replacement covers the longest start of a character that could still have been valid, so
    // F0 9F 98 gives one. C0 cannot begin a character, ED cannot be followed by A0, nor F4 by 90,
    // so there each byte is replaced by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"\xFF", "\uFFFD"},
        {"a\xC3", "a\uFFFD"},                        // truncated two-byte sequence
        {"\xF0\x9F\x98z", "\uFFFDz"},                // truncated four-byte sequence: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},                // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"ok \u00E9", "ok \u00E9"},
    };
    for (const auto& [bad, repaired] : cases) {
        EXPECT_EQ(Text::sanitizeUtf8(bad), repaired);
        // Text is valid exactly when the repair changes nothing, so each row checks both
        // functions.
        EXPECT_EQ(Text::isValidUtf8(bad), bad == repaired);
    }

    // Byte ranges keep pointing into the text as given.
    const std::string text = "\xFF" "ab\xC3";
    const auto match = compiled("ab").firstMatch(text);
    ASSERT_TRUE(match.has_value());
    // FF is one byte as given but would be three as U+FFFD. Measured in the repaired text the
    // match would start at 3; callers cut their own text, so it has to be 1.
    EXPECT_EQ(match->bytes(), (ByteRange{1, 2}));
    EXPECT_EQ(match->utf16(), (Utf16Range{1, 2}));
    // The same rule for words: z is at byte 4 of the text as given and would be at 6 after the
    // repair.
    EXPECT_EQ(Text::words("x\xFFy z").back().bytes, (ByteRange{4, 1}));
    EXPECT_EQ(Text::graphemeCount(text), 4u);
    EXPECT_EQ(Text::lowercased("A\xFF"), "a\uFFFD");
}

TEST(Text, ArbitraryBytesAlwaysGiveValidUtf8) {
    // The fixed seed gives the same texts on each run with the same standard library, so a failing
    // round can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 24);
    const auto anything = compiled("\\b\\w", {.caseInsensitive = true, .unicodeWordBoundaries = true});
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            // Lean towards lead and continuation bytes so sequences are nearly valid.
            const int b = byte(random);
            // Draws below 128 become continuation bytes 80 to BF, for instance 0x41 gives 0x81;
            // the others stay as drawn. No ASCII byte comes out, so almost every text is malformed
            // somewhere.
            text.push_back(static_cast<char>(b < 128 ? 0x80 | (b & 0x3F) : b));
        }
        SCOPED_TRACE(round);
        // Besides conversions this takes in functions that cut: a limit of 3 may fall next to a
        // replaced byte or inside a four-byte character, and the output must still be valid.
        const std::string outputs[] = {
            Text::sanitizeUtf8(text),
            Text::nfc(text),
            Text::nfd(text),
            Text::lowercased(text, "tr"),
            Text::titlecased(text),
            Text::matchFolded(text),
            Text::trimWhitespaceAndNewlines(text),
            Text::prefixGraphemes(text, 3),
            Text::prefixUtf16(text, 3, Text::Boundary::codePoint),
            Text::utf16Substring(text, {1, 3}),
            Text::fromUtf16(Text::toUtf16(text)),
            anything.replaceAll(text, "$0!", TextRegex::Replacement::groupTemplate).value(),
        };
        for (const auto& out : outputs) EXPECT_TRUE(Text::isValidUtf8(out));
        for (const auto& g : Text::graphemes(text)) EXPECT_TRUE(Text::isValidUtf8(g.text));
        // The list and the counter have to agree on malformed text too, as do the two ways of
        // getting the UTF-16 length, or offsets taken from one would not fit the other.
        EXPECT_EQ(Text::graphemes(text).size(), Text::graphemeCount(text));
        EXPECT_EQ(Text::utf16Length(text), Text::toUtf16(text).size());
        EXPECT_TRUE(Text::canonicallyEqual(text, Text::sanitizeUtf8(text)));
        // The text may have fewer than two units, or none; the offset is then held to its end.
        EXPECT_LE(Text::byteOffsetFromUtf16(text, 2), text.size());
    }
}

}  // namespace
using namespace base_TextTests;
}  // namespace quorlane

namespace quorlane {
namespace base_TextTests {

TEST(TextClasses, NumericType) {
    // Digits of any script, vulgar fractions, Roman numerals and Han numerals have a numeric type.
    for (const char32_t cp : {U'5', U'\u0663', U'\u00BD', U'\u216B', U'\u4E00', U'\U0001D7E0'})
        EXPECT_TRUE(Text::isNumeric(cp)) << static_cast<unsigned>(cp);
    // Signs, points and spaces occur in written numbers but have no numeric value of their own.
    // The last entry lies beyond the Unicode range and must answer false too.
    for (const char32_t cp : {U'a', U'-', U'.', U'\u2212', U' ', char32_t{0x110000}})
        EXPECT_FALSE(Text::isNumeric(cp)) << static_cast<unsigned>(cp);
}

}  // namespace
using namespace base_TextTests;
}  // namespace quorlane
