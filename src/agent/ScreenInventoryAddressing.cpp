/*
 * Finds which numbered item a phrase means. Text is cut into folded tokens by tokenize, number()
 * tries each token as digits and then as a word, and parseItemNumber decides whether the phrase
 * addresses an item at all. The marker words and the number table are plain lower case, so they
 * match only because tokens are normalised first. Parsing sets no upper limit below the 64-bit
 * range; whether the item exists is left to the snapshot in resolve.
 */
#include "agent/ScreenInventoryAddressing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Text.hpp"

namespace quorlane::ScreenInventoryAddressing {

namespace {

const std::unordered_map<std::string_view, std::int64_t>& wordNumbers() {
    // Allocated once and never freed, so the table can still be used during static destruction.
    // Its keys are views of string literals, which outlive the local arrays they are listed in.
    static const auto* table = [] {
        constexpr std::array<std::string_view, 20> cardinals{
            "one",     "two",     "three",     "four",     "five",    "six",      "seven",
            "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen", "fourteen",
            "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
        constexpr std::array<std::string_view, 20> ordinals{
            "first",      "second",     "third",       "fourth",       "fifth",       "sixth",        "seventh",
            "eighth",     "ninth",      "tenth",       "eleventh",     "twelfth",     "thirteenth",   "fourteenth",
            "fifteenth",  "sixteenth",  "seventeenth", "eighteenth",   "nineteenth",  "twentieth"};
        auto* map = new std::unordered_map<std::string_view, std::int64_t>();
        // One index serves both arrays, so they must keep the same length and order: "three" and
        // "third" both sit at index 2 and map to 3.
        for (std::size_t i = 0; i < cardinals.size(); ++i) {
            map->emplace(cardinals[i], static_cast<std::int64_t>(i + 1));
            map->emplace(ordinals[i], static_cast<std::int64_t>(i + 1));
        }
        return map;
    }();
    return *table;
}

constexpr std::array<std::string_view, 5> markerWords{"item", "number", "box", "target", "control"};

std::string normalized(std::string_view run) {
    return Text::lowercased(Text::matchFolded(run, Text::currentLocale()));
}

// start marks where the current run begins, and a character that is not alphanumeric closes it.
// For "item 3" the space at offset 4 closes "item" and moves start to 5. Two separators in a row
// give an empty run, which finish drops.
std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    std::size_t offset = 0;
    const auto finish = [&](std::size_t end) {
        if (end > start) {
            auto token = normalized(text.substr(start, end - start));
            if (!token.empty()) tokens.push_back(std::move(token));
        }
    };
    while (offset < text.size()) {
        const auto cp = Text::decodeCodePoint(text, offset);
        if (!Text::isAlphanumeric(cp.value)) {
            finish(offset);
            start = offset + cp.length;
        }
        offset += cp.length;
    }
    // The last run has no separator behind it, so without this call "item 3" would lose its "3".
    finish(text.size());
    return tokens;
}

// A decimal integer of ASCII digits with an optional sign, in the 64-bit range.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Only digits may follow the one sign; otherwise "+-5" would pass as -5 once its plus is gone.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    // from_chars accepts a minus but no plus, so the plus stays off and the minus is put back.
    // Parsing with the sign also lets the smallest 64-bit value through, whose digits alone would
    // overflow.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    const auto* end = signedDigits.data() + signedDigits.size();
    const auto [ptr, ec] = std::from_chars(signedDigits.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The ending is cut without checking that it suits the digits, so "3th" also reads as 3. The word
// lookup uses the whole token, because cutting would turn "third" into "thi". Zero and negative
// decimals fall through to the table and end as none.
std::optional<std::int64_t> number(const std::string& token) {
    std::string_view stripped = token;
    for (std::string_view ending : {"st", "nd", "rd", "th"}) {
        if (stripped.ends_with(ending)) {
            stripped.remove_suffix(ending.size());
            break;
        }
    }
    if (auto value = decimal(stripped); value && *value > 0) return value;
    const auto& words = wordNumbers();
    if (auto found = words.find(token); found != words.end()) return found->second;
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parseItemNumber(std::string_view text) {
    const auto tokens = tokenize(text);
    if (tokens.empty()) return std::nullopt;
    if (tokens.size() == 1) return number(tokens.front());
    // The marker may stand anywhere. In "the third box", "box" marks the phrase, "the" gives no
    // number and "third" gives 3; "open 3 windows" has no marker and names nothing.
    const bool marked = std::ranges::any_of(tokens, [](const std::string& token) {
        return std::ranges::find(markerWords, std::string_view(token)) != markerWords.end();
    });
    if (!marked) return std::nullopt;
    for (const auto& token : tokens)
        if (auto value = number(token)) return value;
    return std::nullopt;
}

std::optional<ScreenInventoryItem> resolve(std::string_view text, const ScreenInventorySnapshot& snapshot) {
    const auto number = parseItemNumber(text);
    if (!number) return std::nullopt;
    return snapshot.item(*number);
}

}  // namespace quorlane::ScreenInventoryAddressing
