#include "transcript/StablePartialTranscript.hpp"

#include <algorithm>
#include <vector>

#include "base/Text.hpp"
#include "transcript/LivePartialDisplayPolicy.hpp"

namespace quorlane {

namespace {

constexpr int minimumLimit = 64;
constexpr int maximumLimit = 16384;

// A character is white space when its first code point is (so CR LF, and a space carrying a
// combining mark, count as white space).
bool isWhitespace(const Text::Segment& character) {
    return Text::isWhitespaceOrNewline(Text::decodeCodePoint(character.text, 0).value);
}

// Maximal runs of characters that are not white space.
std::vector<std::string_view> wordsOf(std::string_view text, const std::vector<Text::Segment>& characters) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool inWord = false;
    for (const auto& character : characters) {
        const bool space = isWhitespace(character);
        if (!space && !inWord) {
            start = character.bytes.offset;
            inWord = true;
        } else if (space && inWord) {
            words.push_back(text.substr(start, character.bytes.offset - start));
            inWord = false;
        }
    }
    if (inWord) words.push_back(text.substr(start));
    return words;
}

}  // namespace

StablePartialTranscript::StablePartialTranscript(int limit, int tailWords)
    : limit_(std::clamp(limit, minimumLimit, maximumLimit)), tailWords_(std::max(tailWords, 1)) {}

std::optional<PartialTranscriptPresentation> StablePartialTranscript::update(std::string_view partial) {
    auto normalized = LivePartialDisplayPolicy::normalized(partial);
    if (!normalized) return std::nullopt;
    std::string text = std::move(*normalized);

    auto characters = Text::graphemes(text);
    const auto limit = static_cast<std::size_t>(limit_);
    if (characters.size() > limit) {
        // Keep the newest speech: an ellipsis, a space and the last limit - 2 characters.
        text = "\u2026 " + text.substr(characters[characters.size() - (limit - 2)].bytes.offset);
        characters = Text::graphemes(text);
    }

    const auto words = wordsOf(text, characters);
    const auto previousWords = wordsOf(previous_, Text::graphemes(previous_));
    std::size_t shared = 0;
    while (shared < words.size() && shared < previousWords.size() &&
           Text::canonicallyEqual(words[shared], previousWords[shared]))
        ++shared;
    const auto settled = static_cast<std::ptrdiff_t>(words.size()) - tailWords_;
    const auto commit = settled <= 0 ? std::size_t{0} : std::min(static_cast<std::size_t>(settled), shared);

    // The split lies at the first character of word commit + 1, so the white space after the
    // last committed word belongs to the committed part.
    std::size_t split = text.size();
    std::size_t wordsEnded = 0;
    bool previousWasWord = false;
    for (const auto& character : characters) {
        const bool space = isWhitespace(character);
        if (space && previousWasWord) ++wordsEnded;
        if (!space && wordsEnded == commit) {
            split = character.bytes.offset;
            break;
        }
        previousWasWord = !space;
    }

    previous_ = text;
    return PartialTranscriptPresentation{text.substr(0, split), text.substr(split), text};
}

}  // namespace quorlane
