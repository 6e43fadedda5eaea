#pragma once

// Unicode text services. All text is UTF-8 `std::string` / `std::string_view`; the work is done by
// ICU behind this interface, so no ICU type appears here.
//
// Invalid UTF-8 never throws: every ill-formed sequence reads as one U+FFFD. Functions that return
// text always return valid UTF-8; byte offsets and byte ranges always refer to the text exactly as
// it was passed in, so they can be used to slice the caller's own string.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlane {

namespace Text {

// ---- Ranges and segments ---------------------------------------------------------------------

// A range in UTF-16 code units, the unit of text lengths and regular-expression ranges.
struct Utf16Range {
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
    bool intersects(const Utf16Range& other) const {
        return location < other.end() && other.location < end();
    }
    bool operator==(const Utf16Range&) const = default;
};

// A range in UTF-8 bytes of the text that was passed in.
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t end() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

// One piece of a text (a grapheme, a word, a regex group) with both of its ranges.
struct Segment {
    std::string text;
    ByteRange bytes;
    Utf16Range utf16;
    bool operator==(const Segment&) const = default;
};

// ---- UTF-8 hygiene and code points -----------------------------------------------------------

bool isValidUtf8(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed part).
std::string sanitizeUtf8(std::string_view text);

struct DecodedCodePoint {
    char32_t value = 0;       // U+FFFD for an ill-formed sequence
    std::size_t length = 0;   // bytes consumed; 0 only at or past the end
};
// Decodes the code point that starts at `offset`.
DecodedCodePoint decodeCodePoint(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF append U+FFFD.
void appendUtf8(std::string& out, char32_t cp);
std::string fromCodePoint(char32_t cp);

std::u16string toUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view text);

// Iterates the code points of a UTF-8 text: `for (char32_t cp : Text::codePoints(s))`.
// `iterator::offset()` is the byte offset of the current code point.
class CodePointView {
public:
    class iterator {
    public:
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) { load(); }
        char32_t operator*() const { return current_.value; }
        std::size_t offset() const { return offset_; }
        iterator& operator++() {
            offset_ += current_.length;
            load();
            return *this;
        }
        iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        bool operator==(const iterator& other) const { return offset_ == other.offset_; }

    private:
        void load() { current_ = decodeCodePoint(text_, offset_); }
        std::string_view text_;
        std::size_t offset_ = 0;
        DecodedCodePoint current_;
    };

    explicit CodePointView(std::string_view text) : text_(text) {}
    iterator begin() const { return {text_, 0}; }
    iterator end() const { return {text_, text_.size()}; }

private:
    std::string_view text_;
};
inline CodePointView codePoints(std::string_view text) { return CodePointView(text); }

// ---- Character classes of one code point -----------------------------------------------------

bool isLetter(char32_t cp);        // general category L
bool isMark(char32_t cp);          // M
bool isNumber(char32_t cp);        // N (digits, letter numbers such as Ⅻ, other numbers such as ½)
bool isDigit(char32_t cp);         // Nd, in any script
// Numeric_Type Decimal, Digit or Numeric: digits of any script, ½, Ⅻ and the Han numerals.
bool isNumeric(char32_t cp);
bool isAlphanumeric(char32_t cp);  // L, M or N
bool isPunctuation(char32_t cp);   // P
bool isSymbol(char32_t cp);        // S
bool isUppercase(char32_t cp);     // Lu or Lt
bool isLowercase(char32_t cp);     // Ll
// White space without line breaks: the tab and the space separators (Zs, which includes
// U+00A0 and U+3000).
bool isWhitespace(char32_t cp);
// Line breaks: U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t cp);
// The Unicode White_Space property: exactly isWhitespace or isNewline.
bool isWhitespaceOrNewline(char32_t cp);

// ---- Lengths, offsets and prefixes ----------------------------------------------------------

// User-perceived characters (extended grapheme clusters): CR LF, a flag, an emoji ZWJ sequence
// and a letter with its combining marks each count once.
std::size_t graphemeCount(std::string_view text);
std::vector<Segment> graphemes(std::string_view text);

std::size_t utf16Length(std::string_view text);

// Offsets past the end clamp to the end; an offset inside a code point (inside a UTF-8 sequence
// or between the two halves of a surrogate pair) moves back to that code point's start.
std::size_t utf16OffsetFromByte(std::string_view text, std::size_t byteOffset);
std::size_t byteOffsetFromUtf16(std::string_view text, std::size_t utf16Offset);

// Range conversions clamp to the text; a range's start moves back and its end forward to whole
// code points, so no code point is ever cut.
ByteRange byteRangeFromUtf16(std::string_view text, Utf16Range range);
Utf16Range utf16RangeFromBytes(std::string_view text, ByteRange range);
std::string utf16Substring(std::string_view text, Utf16Range range);

// The first `count` graphemes (the whole text when it has fewer).
std::string prefixGraphemes(std::string_view text, std::size_t count);

enum class Boundary {
    codePoint,  // never splits a surrogate pair; may split a grapheme (an accent from its letter)
    grapheme,   // never splits a user-perceived character
};
// The longest prefix of at most `maxUnits` UTF-16 units that ends on the given boundary.
std::string prefixUtf16(std::string_view text, std::size_t maxUnits, Boundary boundary = Boundary::grapheme);

// ---- Normalisation and canonical equivalence ------------------------------------------------

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// Canonical equivalence: "é" written precomposed and as "e" + U+0301 are the same text.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Order by Unicode scalar values after NFC.
std::strong_ordering canonicalCompare(std::string_view a, std::string_view b);
// Equal for every two canonically equal texts.
std::size_t canonicalHash(std::string_view text);

// For unordered containers keyed by canonical equivalence.
struct CanonicalHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return canonicalHash(text); }
};
struct CanonicalEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return canonicallyEqual(a, b); }
};

// ---- Case and diacritics --------------------------------------------------------------------

// Locales are ICU/POSIX identifiers ("tr", "tr_TR", "en_US_POSIX"); "" is the root locale, whose
// mappings never depend on where the program runs. Results are in NFC.
std::string currentLocale();

std::string lowercased(std::string_view text, std::string_view locale = "");
std::string uppercased(std::string_view text, std::string_view locale = "");
// Upper-cases the first letter of each word and lower-cases the rest.
std::string titlecased(std::string_view text, std::string_view locale = "");

// Full Unicode case folding ("Straße" and "STRASSE" fold alike). Only the Turkic locales ("tr",
// "az") change it: there I folds to dotless ı and İ to i.
std::string caseFolded(std::string_view text, std::string_view locale = "");
// Removes the accents that decomposition separates from their letters: "Café" -> "Cafe",
// "Ångström" -> "Angstrom". Letters with no separable mark (ø, ł, ß) stay as they are.
std::string diacriticFolded(std::string_view text);
// Case folding then diacritic folding: the form for case- and diacritic-insensitive matching.
std::string matchFolded(std::string_view text, std::string_view locale = "");

bool equalsIgnoringCase(std::string_view a, std::string_view b, std::string_view locale = "");
bool equalsIgnoringCaseAndDiacritics(std::string_view a, std::string_view b, std::string_view locale = "");

// ---- Trimming and splitting -----------------------------------------------------------------

// "Trimmed of white space": tabs and space separators at both ends; line breaks stay.
std::string trimWhitespace(std::string_view text);
// "Trimmed of white space and line breaks": every White_Space code point at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Removes the code points for which `shouldTrim` is true from both ends.
std::string trimmed(std::string_view text, const std::function<bool(char32_t)>& shouldTrim);
// True when nothing is left after trimming white space and line breaks.
bool isBlank(std::string_view text);

// The pieces between runs of white space and line breaks; no empty pieces.
std::vector<Segment> splitOnWhitespace(std::string_view text);
// The pieces between occurrences of a literal separator, empty pieces kept ("a,,b" gives three).
// An empty separator gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

// ---- Words ----------------------------------------------------------------------------------

// The words of a text by Unicode word segmentation: runs of letters, numbers, kana or ideographs
// ("don't" and "3.5" stay whole); spaces and punctuation between them are not returned.
std::vector<Segment> words(std::string_view text);

}  // namespace Text

// ---- Regular expressions ---------------------------------------------------------------------

struct TextRegexOptions {
    bool caseInsensitive = false;
    bool unicodeWordBoundaries = false;  // \b follows Unicode word segmentation
    bool multiline = false;              // ^ and $ match at every line
    bool dotMatchesAll = false;          // . also matches line breaks
    bool operator==(const TextRegexOptions&) const = default;
};

// A compiled regular expression (ICU syntax) matched on UTF-8 text, reporting UTF-16 and byte
// ranges. Immutable after compiling; copies share the compiled form and may be used from several
// threads at once.
class TextRegex {
public:
    using Options = TextRegexOptions;

    struct Error {
        enum class Kind {
            invalidPattern,      // the pattern does not compile
            invalidReplacement,  // a replacement template names a group that does not exist
            tooManyMatches,      // more matches than the caller's limit
            matchFailed,         // the engine gave up (its backtracking stack ran out)
        };
        Kind kind = Kind::invalidPattern;
        std::string message;
        std::optional<std::size_t> patternOffset;  // UTF-16 offset in the pattern, when known
        bool operator==(const Error&) const = default;
    };

    struct Match {
        // groups[0] is the whole match; groups[n] is capture group n, empty when it took no part.
        std::vector<std::optional<Text::Segment>> groups;

        const Text::Segment& whole() const { return *groups.front(); }
        const std::string& text() const { return whole().text; }
        Text::Utf16Range utf16() const { return whole().utf16; }
        Text::ByteRange bytes() const { return whole().bytes; }
    };

    enum class Replacement {
        literal,        // inserted exactly as given
        groupTemplate,  // "$1", "${name}" insert groups; "\$" and "\\" insert "$" and "\"
    };

    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    [[nodiscard]] static std::expected<TextRegex, Error> compile(std::string_view pattern, Options options = {});

    // A pattern that matches `literal` exactly: every metacharacter is escaped one by one, so the
    // result can be joined into a larger pattern ("a.b(c)" -> "a\.b\(c\)").
    static std::string escaped(std::string_view literal);
    // A replacement template that inserts `literal` exactly.
    static std::string escapedReplacement(std::string_view literal);

    const std::string& pattern() const;
    Options options() const;
    std::size_t groupCount() const;
    std::optional<std::size_t> groupNumber(std::string_view name) const;

    // Searches anywhere in the text. A search the engine gives up on counts as no match.
    bool matches(std::string_view text) const;
    // True when the whole text matches.
    bool matchesWhole(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;

    // Every match, left to right and non-overlapping. More than `maxMatches` matches is the error
    // tooManyMatches, so bounded work never yields a partial answer.
    [[nodiscard]] std::expected<std::vector<Match>, Error> allMatches(std::string_view text,
                                                        std::size_t maxMatches = unlimited) const;
    [[nodiscard]]
    std::expected<std::size_t, Error> matchCount(std::string_view text, std::size_t maxMatches = unlimited) const;

    [[nodiscard]] std::expected<std::string, Error> replaceAll(std::string_view text, std::string_view replacement,
                                                 Replacement kind = Replacement::literal,
                                                 std::size_t maxMatches = unlimited) const;

    struct Impl;

private:
    explicit TextRegex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace quorlane
