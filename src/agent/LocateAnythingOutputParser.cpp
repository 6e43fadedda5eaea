/*
 * Turns the model's tagged text into detections in one pass over the tag matches. A non-empty
 * label waits in a local variable until a usable box takes it, so tag order decides which box gets
 * which label. Both patterns are compiled once, on first use, and kept as empty optionals if
 * compilation fails, in which case no detections come out.
 */
#include "agent/LocateAnythingOutputParser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "base/Text.hpp"

namespace quorlane::LocateAnythingOutputParser {

namespace {

const std::optional<TextRegex>& groundingTagPattern() {
    static const std::optional<TextRegex> regex = [] {
        // The lazy body ends at the first closing tag, and \1 makes that tag's name match the
        // opening one. dotMatchesAll lets a body span lines.
        auto compiled = TextRegex::compile(R"(<(ref|box)>(.*?)</\1>)", {.caseInsensitive = true, .dotMatchesAll = true});
        return compiled ? std::optional<TextRegex>(std::move(*compiled)) : std::nullopt;
    }();
    return regex;
}

const std::optional<TextRegex>& groundingNumberPattern() {
    static const std::optional<TextRegex> regex = [] {
        auto compiled = TextRegex::compile(R"(-?\d+(?:\.\d+)?)");
        return compiled ? std::optional<TextRegex>(std::move(*compiled)) : std::nullopt;
    }();
    return regex;
}

std::vector<double> boxNumbers(std::string_view body) {
    std::vector<double> out;
    const auto& pattern = groundingNumberPattern();
    if (!pattern) return out;
    auto matches = pattern->allMatches(body);
    if (!matches) return out;
    for (const auto& match : *matches) {
        const std::string& text = match.text();
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // \d also matches other scripts' digits, which do not convert: skipped.
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) continue;
        out.push_back(value);
    }
    return out;
}

}  // namespace

std::vector<LocateAnythingDetection> parse(std::string_view text) {
    std::vector<LocateAnythingDetection> out;
    const auto& pattern = groundingTagPattern();
    if (!pattern) return out;
    auto matches = pattern->allMatches(text);
    if (!matches) return out;
    std::optional<std::string> pending;
    for (const auto& match : *matches) {
        // Matching ignores case but keeps the written letters, so the name is lowercased before
        // the comparison with "ref".
        const std::string name = Text::lowercased(match.groups[1] ? match.groups[1]->text : std::string());
        const std::string body = match.groups[2] ? match.groups[2]->text : std::string();
        if (name == "ref") {
            auto label = Text::trimWhitespaceAndNewlines(body);
            // A blank label leaves an earlier waiting one in place.
            if (!label.empty()) pending = std::move(label);
            continue;
        }
        const auto numbers = boxNumbers(body);
        // A box without two numbers is dropped before it can use up the waiting label.
        if (numbers.size() < 2) continue;
        Rect box;
        if (numbers.size() < 4) {
            // Two or three numbers give a zero-sized box at the first two; a third is ignored.
            box = Rect{{numbers[0], numbers[1]}, {0, 0}};
        } else {
            // For 30, 40, 10, 20 the origin is (10, 20) and the size 20 by 20.
            box = Rect{{std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3])},
                       {std::abs(numbers[2] - numbers[0]), std::abs(numbers[3] - numbers[1])}};
        }
        out.push_back(LocateAnythingDetection{std::move(pending), box});
        // A moved-from optional still holds a value, so without the reset the next unlabelled box
        // would get a leftover string instead of no label.
        pending.reset();
    }
    return out;
}

}  // namespace quorlane::LocateAnythingOutputParser
