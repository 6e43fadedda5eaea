/*
 * Reduces the spellings of a number to one comparable string, "cardinal:" or "ordinal:" plus the
 * value, so that "25" and "twenty five" both give "cardinal:25". Each word is prepared once: it is
 * read as written digits and also split into tokens. canonicalValue takes the digits of a single
 * word directly, and otherwise hands the tokens of all words to readTokens, which settles sign,
 * ordinal ending and decimal point before the integer parsers run. An empty result means that the
 * words do not form a number.
 */
#include "transcript/TranscriptNumberNormalizer.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/Text.hpp"
#include "transcript/TranscriptWordText.hpp"

namespace quorlane::TranscriptNumberNormalizer {

namespace {

namespace WordText = TranscriptWordText;

using Table = std::unordered_map<std::string_view, std::int64_t>;

// Holds zero and the teens as well, so the parsers check for 1 to 9 themselves where just a single
// digit fits.
const Table& smallCardinals() {
    static const Table table{
        {"zero", 0},     {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},        {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},    {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    };
    return table;
}

const Table& tensCardinals() {
    static const Table table{
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
    };
    return table;
}

const Table& scales() {
    static const Table table{
        {"thousand", 1'000},
        {"million", 1'000'000},
        {"billion", 1'000'000'000},
        {"trillion", 1'000'000'000'000},
    };
    return table;
}

// Digits as text, because a zero after the point has a place value: "point oh five" must give
// "05". "oh" is read as zero in fractions but not in whole numbers.
const std::unordered_map<std::string_view, std::string_view>& fractionDigits() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"zero", "0"}, {"oh", "0"},   {"one", "1"},   {"two", "2"},   {"three", "3"}, {"four", "4"},
        {"five", "5"}, {"six", "6"},  {"seven", "7"}, {"eight", "8"}, {"nine", "9"},
    };
    return table;
}

// Maps an ordinal to its cardinal so that one integer parser serves both: "twenty first" is read
// as "twenty one" and marked as ordinal.
const std::unordered_map<std::string_view, std::string_view>& ordinalCardinals() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"first", "one"},           {"second", "two"},          {"third", "three"},
        {"fourth", "four"},         {"fifth", "five"},          {"sixth", "six"},
        {"seventh", "seven"},       {"eighth", "eight"},        {"ninth", "nine"},
        {"tenth", "ten"},           {"eleventh", "eleven"},     {"twelfth", "twelve"},
        {"thirteenth", "thirteen"}, {"fourteenth", "fourteen"}, {"fifteenth", "fifteen"},
        {"sixteenth", "sixteen"},   {"seventeenth", "seventeen"}, {"eighteenth", "eighteen"},
        {"nineteenth", "nineteen"}, {"twentieth", "twenty"},    {"thirtieth", "thirty"},
        {"fortieth", "forty"},      {"fiftieth", "fifty"},      {"sixtieth", "sixty"},
        {"seventieth", "seventy"},  {"eightieth", "eighty"},    {"ninetieth", "ninety"},
        {"hundredth", "hundred"},   {"thousandth", "thousand"}, {"millionth", "million"},
        {"billionth", "billion"},   {"trillionth", "trillion"},
    };
    return table;
}

// Every word a spelled-out number can hold, besides digit tokens.
const std::unordered_set<std::string_view>& phraseVocabulary() {
    // Collected from the tables, so a word added to one of them is admitted here too. The views
    // refer to string literals and stay valid.
    static const std::unordered_set<std::string_view> words = [] {
        std::unordered_set<std::string_view> all{"hundred", "a", "and", "minus", "negative", "point"};
        for (const auto& [word, value] : smallCardinals()) all.insert(word);
        for (const auto& [word, value] : tensCardinals()) all.insert(word);
        for (const auto& [word, value] : scales()) all.insert(word);
        for (const auto& [word, digit] : fractionDigits()) all.insert(word);
        for (const auto& [word, cardinal] : ordinalCardinals()) all.insert(word);
        return all;
    }();
    return words;
}

template <class Map>
bool has(const Map& map, std::string_view key) {
    return map.find(key) != map.end();
}

using Tokens = std::span<const std::string_view>;
using Characters = std::vector<std::string>;

bool allNumeric(const Characters& characters) {
    // An empty list is refused, so a missing integer part or a missing fraction after the point
    // does not pass as a number.
    return !characters.empty() && std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
        return WordText::isNumericCharacter(c);
    });
}

std::string joined(const Characters& characters) {
    std::string out;
    for (const auto& c : characters) out += c;
    return out;
}

// Leading zeros removed; "0" when nothing remains.
std::string normalizeDigits(Characters digits) {
    // Makes "007" and "7" equal.
    const auto firstKept = std::find_if(digits.begin(), digits.end(), [](const std::string& c) { return c != "0"; });
    digits.erase(digits.begin(), firstKept);
    return digits.empty() ? std::string("0") : joined(digits);
}

// Trailing zeros removed; empty when nothing remains (no fractional part).
std::string normalizeFraction(Characters digits) {
    while (!digits.empty() && digits.back() == "0") digits.pop_back();
    return joined(digits);
}

Characters characterList(std::string_view text) { return WordText::characters(text); }

// Reads a number written in digits, such as "1,250", "-3.50" or "21st". The word must be lower
// case already, because the ordinal suffixes are compared that way.
std::optional<std::string> parseLiteral(std::string_view lowercasedWord) {
    // A written number holds at least one numeric character in its integer part.
    if (!WordText::containsNumeric(lowercasedWord)) return std::nullopt;

    // The sign is read from the untrimmed word, so it counts whether or not the trimming below
    // takes it away.
    const std::string first = WordText::firstCharacter(lowercasedWord);
    const bool negative = first == "-" || first == "\u2212";

    Characters chars = characterList(WordText::trimmingPunctuation(lowercasedWord));
    if (!chars.empty() && (chars.front() == "-" || chars.front() == "\u2212")) chars.erase(chars.begin());
    if (!chars.empty() && chars.front() == "+") chars.erase(chars.begin());
    // Grouping signs are dropped wherever they stand, so "1,000" and "1_000" both read as 1000.
    std::erase_if(chars, [](const std::string& c) { return c == "," || c == "_"; });

    bool ordinal = false;
    if (chars.size() >= 2) {
        const std::string suffix = chars[chars.size() - 2] + chars.back();
        // The suffix is not matched against the digit before it: "21th" reads the same as "21st".
        if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") {
            chars.resize(chars.size() - 2);
            ordinal = true;
        }
    }

    // Starts with one piece, so the integer part exists even without a point. A second point, as
    // in "1.2.3", makes three pieces and is refused.
    std::vector<Characters> pieces(1);
    for (auto& c : chars) {
        if (c == ".") pieces.emplace_back();
        else pieces.back().push_back(std::move(c));
    }
    if (pieces.size() > 2) return std::nullopt;
    if (!allNumeric(pieces[0])) return std::nullopt;
    const std::string digits = normalizeDigits(std::move(pieces[0]));

    std::string fraction;
    if (pieces.size() == 2) {
        // An ordinal cannot have a fraction, so "1.5th" is no number.
        if (ordinal) return std::nullopt;
        if (!allNumeric(pieces[1])) return std::nullopt;
        // "3.50" and "3.5" become the same, and "3.0" loses its fraction and equals "3".
        fraction = normalizeFraction(std::move(pieces[1]));
    }

    std::string out = ordinal ? "ordinal:" : "cardinal:";
    // Zero has no sign, so "-0" equals "0", while "-0.5" keeps its sign because of the fraction.
    if (negative && (digits != "0" || !fraction.empty())) out += '-';
    out += digits;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

// A decimal 64-bit integer of ASCII digits; commas are ignored.
std::optional<std::int64_t> parseUnsignedInteger(std::string_view word) {
    std::int64_t value = 0;
    bool any = false;
    for (const char32_t cp : Text::codePoints(word)) {
        if (cp == U',') continue;
        if (cp < U'0' || cp > U'9') return std::nullopt;
        const auto digit = static_cast<std::int64_t>(cp - U'0');
        // A value beyond 64 bits gives no result instead of a wrapped one.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
        any = true;
    }
    // Commas alone hold no digit and are not zero.
    if (!any) return std::nullopt;
    return value;
}

std::optional<std::int64_t> smallValue(std::string_view word) {
    const auto it = smallCardinals().find(word);
    if (it == smallCardinals().end()) return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> tensValue(std::string_view word) {
    const auto it = tensCardinals().find(word);
    if (it == tensCardinals().end()) return std::nullopt;
    return it->second;
}

// Reads the tokens that stand before a scale word or at the end, with "and" already removed: an
// optional hundreds part, then at most two more tokens. "two hundred forty five" gives 200, then
// 40 and 5, so 245.
std::optional<std::int64_t> parseUnderThousand(Tokens group) {
    if (group.empty()) return std::nullopt;
    std::int64_t hundreds = 0;
    Tokens rest = group;
    // "hundred" without a multiplier counts as one hundred, so "hundred five" is 105.
    if (group[0] == "hundred") {
        hundreds = 100;
        rest = group.subspan(1);
    } else if (group.size() >= 2 && group[1] == "hundred") {
        if (group[0] == "a") {
            hundreds = 100;
        } else {
            const auto multiplier = smallValue(group[0]);
            // Only one to nine can multiply a hundred; "twelve hundred" and "zero hundred" give no
            // result.
            if (!multiplier || *multiplier < 1 || *multiplier > 9) return std::nullopt;
            hundreds = *multiplier * 100;
        }
        rest = group.subspan(2);
    }
    // Past the hundreds part neither word has a place. This also refuses a group that is just "a",
    // so the article alone is not read as a number.
    if (std::any_of(rest.begin(), rest.end(), [](std::string_view t) { return t == "hundred" || t == "a"; }))
        return std::nullopt;
    if (rest.empty()) return hundreds;
    if (rest.size() == 1) {
        if (const auto v = smallValue(rest[0])) return hundreds + *v;
        if (const auto v = tensValue(rest[0])) return hundreds + *v;
        // Digits can mix with words: "250 thousand" is read, while "1500 thousand" exceeds the
        // bound and is refused.
        if (const auto v = parseUnsignedInteger(rest[0]); v && *v <= 999) return hundreds + *v;
        return std::nullopt;
    }
    if (rest.size() == 2) {
        const auto tens = tensValue(rest[0]);
        const auto ones = smallValue(rest[1]);
        // Two tokens must be a tens word and then one to nine, so "twenty zero", "twenty eleven"
        // and "five twenty" fail.
        if (tens && ones && *ones >= 1 && *ones <= 9) return hundreds + *tens + *ones;
    }
    return std::nullopt;
}

// Collects tokens until a scale word, multiplies the group by that scale and adds it to the total.
// "two million three hundred thousand five" gives 2,000,000, then 300 times 1,000, then the
// leftover 5: 2,300,005.
std::optional<std::int64_t> parseIntegerWords(Tokens tokens) {
    // "and" may join parts of a number but not begin or end one; within the number it is skipped.
    if (tokens.empty() || tokens.front() == "and" || tokens.back() == "and") return std::nullopt;
    std::int64_t total = 0;
    std::vector<std::string_view> group;
    std::int64_t lastScale = std::numeric_limits<std::int64_t>::max();
    bool scaleSeen = false;
    for (const auto token : tokens) {
        if (token == "and") continue;
        const auto scale = scales().find(token);
        if (scale == scales().end()) {
            group.push_back(token);
            continue;
        }
        const std::int64_t s = scale->second;
        // Scales must get strictly smaller from left to right, so "two thousand three million" and
        // "one thousand thousand" are refused.
        if (s >= lastScale) return std::nullopt;
        std::int64_t multiplier = 1;
        // A scale with nothing or just "a" before it counts once, so "thousand" and "a thousand"
        // are both 1000. The lone "a" has to be caught here because parseUnderThousand refuses it.
        if (!group.empty() && !(group.size() == 1 && group[0] == "a")) {
            const auto parsed = parseUnderThousand(group);
            if (!parsed) return std::nullopt;
            multiplier = *parsed;
        }
        std::int64_t product = 0;
        if (__builtin_mul_overflow(multiplier, s, &product) || __builtin_add_overflow(total, product, &total))
            return std::nullopt;
        group.clear();
        lastScale = s;
        scaleSeen = true;
    }
    // What follows the last scale, or the whole number if it has no scale.
    if (!group.empty()) {
        const auto parsed = parseUnderThousand(group);
        if (!parsed || __builtin_add_overflow(total, *parsed, &total)) return std::nullopt;
        return total;
    }
    if (scaleSeen) return total;
    return std::nullopt;
}

// Reads the tokens after "point" digit by digit, so "two five" gives "25". The first token that is
// not a single digit ends this, and the whole list is then read as one integer.
std::optional<std::string> parseFractionWords(Tokens tokens) {
    if (tokens.empty()) return std::nullopt;
    if (std::any_of(tokens.begin(), tokens.end(), [](std::string_view t) { return t == "and"; })) return std::nullopt;
    Characters digits;
    for (const auto token : tokens) {
        if (const auto it = fractionDigits().find(token); it != fractionDigits().end()) {
            digits.emplace_back(it->second);
            continue;
        }
        Characters single = characterList(token);
        if (single.size() == 1 && WordText::isNumericCharacter(single[0])) {
            digits.push_back(std::move(single[0]));
            continue;
        }
        // Not a digit by digit reading: the whole list is one number ("point twenty five").
        const auto value = parseIntegerWords(tokens);
        if (!value || *value < 0) return std::nullopt;
        // Trailing zeros go as they do in written numbers: "point twenty" yields "2", the same
        // fraction as in "0.2".
        const std::string fraction = normalizeFraction(characterList(std::to_string(*value)));
        if (fraction.empty()) return std::nullopt;
        return fraction;
    }
    const std::string fraction = normalizeFraction(std::move(digits));
    // Nothing but zeros leaves no fraction, so "two point zero" gives no result.
    if (fraction.empty()) return std::nullopt;
    return fraction;
}

// A loose filter: a token that merely contains a numeric character passes, and the parsers decide
// later whether it can be read.
bool tokenMayBelongToPhrase(std::string_view token) {
    return phraseVocabulary().contains(token) || WordText::containsNumeric(token);
}

// Takes the list by value because it removes the sign and rewrites the last token. The order
// matters: the sign must be gone and the ordinal replaced before the integer parser, which knows
// neither, sees the tokens.
std::optional<std::string> readTokens(std::vector<std::string_view> tokens) {
    if (tokens.empty()) return std::nullopt;
    bool negative = false;
    if (tokens.front() == "minus" || tokens.front() == "negative") {
        tokens.erase(tokens.begin());
        negative = true;
        if (tokens.empty()) return std::nullopt;
    }

    bool ordinal = false;
    if (const auto it = ordinalCardinals().find(tokens.back()); it != ordinalCardinals().end()) {
        tokens.back() = it->second;
        ordinal = true;
    }
    // An ordinal can only close a number, so "first twenty" is refused. The last token is left out
    // of the check, having just been replaced if it was one.
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k)
        if (has(ordinalCardinals(), tokens[k])) return std::nullopt;

    const auto point = std::find(tokens.begin(), tokens.end(), std::string_view("point"));
    if (point != tokens.end()) {
        // "two point fifth" is no number, in line with the rule for written ordinals.
        if (ordinal) return std::nullopt;
        // Both ranges look into `tokens`, which must not change while they are in use.
        const Tokens before(tokens.begin(), point);
        const Tokens after(point + 1, tokens.end());
        if (after.empty() || std::all_of(after.begin(), after.end(), [](std::string_view t) { return t == "and"; }))
            return std::nullopt;
        std::int64_t integerPart = 0;
        // Without words before the point the integer part is 0, so "minus point five" becomes
        // "cardinal:-0.5".
        if (!before.empty()) {
            const auto parsed = parseIntegerWords(before);
            if (!parsed) return std::nullopt;
            integerPart = *parsed;
        }
        const auto fraction = parseFractionWords(after);
        if (!fraction) return std::nullopt;
        // The sign needs no test for zero here, because parseFractionWords gives no result for a
        // fraction of zeros.
        return std::string("cardinal:") + (negative ? "-" : "") + std::to_string(integerPart) + "." + *fraction;
    }

    const auto value = parseIntegerWords(tokens);
    if (!value) return std::nullopt;
    // Zero drops its sign as in parseLiteral, so "minus zero" equals "0".
    return std::string(ordinal ? "ordinal:" : "cardinal:") + (negative && *value != 0 ? "-" : "") +
           std::to_string(*value);
}

}  // namespace

PreparedWord prepare(std::string_view word) { return prepare(word, WordText::lowercased(word)); }

// For callers that already have the lower-cased word. It must be lower case, since the tables hold
// no capitals. Splitting at dashes gives "twenty-five" the same two tokens as "twenty five".
PreparedWord prepare(std::string_view, std::string_view lowercasedWord) {
    PreparedWord prepared;
    prepared.literal = parseLiteral(lowercasedWord);
    prepared.tokens = WordText::splitAtDashes(WordText::trimmingPunctuation(lowercasedWord));
    // A word that yields no tokens passes this test and adds nothing to the phrase.
    prepared.mayBelongToPhrase = std::all_of(prepared.tokens.begin(), prepared.tokens.end(),
                                             [](const std::string& t) { return tokenMayBelongToPhrase(t); });
    return prepared;
}

std::optional<std::string> canonicalValue(std::span<const PreparedWord> words) {
    if (words.empty()) return std::nullopt;
    // A word written in digits is settled here. A single word without a literal, such as
    // "twenty-five", goes on to the tokens, and so do several words, even if some are digits.
    if (words.size() == 1 && words[0].literal) return words[0].literal;
    // A token outside the number vocabulary can take no part in a spelled-out number.
    for (const auto& word : words)
        if (!word.mayBelongToPhrase) return std::nullopt;
    // The views point into the prepared words, which outlive this call.
    std::vector<std::string_view> tokens;
    for (const auto& word : words) tokens.insert(tokens.end(), word.tokens.begin(), word.tokens.end());
    return readTokens(std::move(tokens));
}

// Prepares the words of a plain text one by one: "two hundred and five" gives "cardinal:205".
std::optional<std::string> canonicalValue(std::string_view text) {
    std::vector<PreparedWord> words;
    for (const auto& piece : WordText::whitespacePieces(text)) words.push_back(prepare(piece));
    return canonicalValue(words);
}

// A cheap test of a first word before a phrase is parsed. True is no promise, as "a" passes as
// well; "and" and "point" do not. The word must be lower case to be found in the tables.
bool mayStartNumberPhrase(std::string_view word) {
    if (word.empty()) return false;
    const char32_t first = Text::decodeCodePoint(word, 0).value;
    if (Text::isNumeric(first)) return true;
    // The sign must be a whole character on its own; one that carries a combining mark does not
    // count.
    if ((first == U'+' || first == U'-' || first == U'\u2212') &&
        WordText::firstCharacter(word) == Text::fromCodePoint(first))
        return true;
    std::string head;
    if (!WordText::containsDash(word)) {
        head = std::string(word);
    } else {
        // The part before the first dash decides, so "twenty-five" is looked up as "twenty". A
        // word that begins with some other dash leaves an empty head, which no table holds.
        for (const auto& c : WordText::characters(word)) {
            if (WordText::isDashOnly(c)) break;
            head += c;
        }
    }
    return has(smallCardinals(), head) || has(tensCardinals(), head) || has(scales(), head) ||
           has(ordinalCardinals(), head) || head == "a" || head == "minus" || head == "negative" ||
           head == "hundred";
}

}  // namespace quorlane::TranscriptNumberNormalizer
