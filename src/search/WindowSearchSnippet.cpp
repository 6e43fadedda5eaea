/*
 * Marks the words of a text that share a token with the query, either in a short excerpt or in the
 * full text. The query is folded and split once into a set, and each word of the text gets the
 * same folding before it is looked up. segments picks an anchor word and widens a range around it,
 * make flattens that result to a string, and fullHighlight works on characters so that spacing and
 * punctuation survive. Nothing is kept between calls.
 */
#include "search/WindowSearchSnippet.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/Json.hpp"
#include "search/SearchText.hpp"

namespace quorlane {

namespace {

using TokenSet = std::unordered_set<std::string>;

constexpr std::string_view ellipsis = "\u2026";

TokenSet queryTokens(std::string_view query) {
    auto tokens = SearchText::tokens(SearchText::fold(query));
    return TokenSet(tokens.begin(), tokens.end());
}

// One word can fold into several tokens, and a single one found in the query is enough.
bool isMatch(std::string_view word, const TokenSet& query) {
    if (query.empty()) return false;
    for (const auto& token : SearchText::tokens(SearchText::fold(word)))
        if (query.contains(token)) return true;
    return false;
}

}  // namespace

nlohmann::json WindowSearchSnippet::Segment::toJson() const {
    return nlohmann::json{{"text", text}, {"isMatch", isMatch}};
}

std::expected<WindowSearchSnippet::Segment, JsonDecodeError> WindowSearchSnippet::Segment::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Segment out;
    reader->required("text", out.text);
    reader->required("isMatch", out.isMatch);
    return reader->finish(out);
}

std::vector<WindowSearchSnippet::Segment> WindowSearchSnippet::segments(std::string_view query, std::string_view text,
                                                                        int maxLength) {
    const auto words = SearchText::words(text);
    if (words.empty()) return {};
    const TokenSet tokens = queryTokens(query);

    std::vector<bool> matches(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) matches[i] = isMatch(words[i], tokens);
    const auto firstMatch = std::find(matches.begin(), matches.end(), true);
    // Without a match the anchor is the first word, so the excerpt shows the start of the text.
    const std::size_t anchor = firstMatch == matches.end() ? 0 : static_cast<std::size_t>(firstMatch - matches.begin());

    std::size_t left = anchor;
    std::size_t right = anchor;
    std::size_t takenLeft = 0;
    std::size_t takenRight = 0;
    long long length = static_cast<long long>(SearchText::length(words[anchor]));
    while (true) {
        const bool hasBefore = left > 0;
        const bool hasAfter = right + 1 < words.size();
        if (!hasBefore && !hasAfter) break;
        // Left goes first when both sides have given equally many words, so the turns run left,
        // right, left. A side that has run out passes its turn to the other.
        const bool takeLeft = hasBefore && (!hasAfter || takenRight >= takenLeft);
        const std::size_t candidate = takeLeft ? left - 1 : right + 1;
        // The extra 1 is the joining space: 5 characters plus a word of 4 make 10, which a limit
        // of 9 refuses. Growth ends at the first word that does not fit, even if one on the other
        // side would. The ellipsis segments are not counted.
        const long long grown = length + static_cast<long long>(SearchText::length(words[candidate])) + 1;
        if (grown > maxLength) break;
        length = grown;
        if (takeLeft) {
            left = candidate;
            ++takenLeft;
        } else {
            right = candidate;
            ++takenRight;
        }
    }

    std::vector<Segment> out;
    if (left > 0) out.push_back(Segment{std::string(ellipsis), false});
    for (std::size_t i = left; i <= right; ++i) {
        // Neighbours of the same kind share one segment. Testing i > left keeps the first word
        // from being joined to the leading ellipsis.
        if (i > left && matches[i] == matches[i - 1]) {
            out.back().text += ' ';
            out.back().text += words[i];
        } else {
            out.push_back(Segment{words[i], matches[i]});
        }
    }
    if (right + 1 < words.size()) out.push_back(Segment{std::string(ellipsis), false});
    return out;
}

std::string WindowSearchSnippet::make(std::string_view query, std::string_view text, int maxLength) {
    std::string out;
    for (const auto& segment : segments(query, text, maxLength)) {
        if (!out.empty()) out += ' ';
        out += segment.text;
    }
    return out;
}

std::vector<WindowSearchSnippet::Segment> WindowSearchSnippet::fullHighlight(std::string_view query,
                                                                             std::string_view text) {
    if (text.empty()) return {};
    const TokenSet tokens = queryTokens(query);
    // A query without tokens can match nothing, so the text comes back as one unmarked segment.
    if (tokens.empty()) return {Segment{std::string(text), false}};

    // Alternating runs of word characters and of other characters.
    struct Run {
        std::string text;
        bool isWord;
    };
    std::vector<Run> runs;
    SearchText::forEachCharacter(text, [&](std::string_view character) {
        const bool word = SearchText::isWordCharacter(character);
        if (runs.empty() || runs.back().isWord != word) runs.push_back(Run{std::string(character), word});
        else runs.back().text += character;
    });

    std::vector<Segment> out;
    for (const auto& run : runs) {
        const bool match = run.isWord && isMatch(run.text, tokens);
        // Separators count as unmarked, so matching words stay apart: the query "red" on "red, red
        // fox" gives "red", ", ", "red" and " fox", with both "red" segments marked.
        if (!out.empty() && out.back().isMatch == match) out.back().text += run.text;
        else out.push_back(Segment{run.text, match});
    }
    return out;
}

}  // namespace quorlane
