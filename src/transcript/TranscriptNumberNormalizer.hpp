#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Reads a short phrase that spells one number, in digits ("21", "1,250", "3.5", "21st") or English
// words ("twenty-one", "one hundred and five", "three point one four"), as one canonical text
// ("cardinal:21", "ordinal:21", "cardinal:-0.5"), so that two ways of writing the same number
// compare equal. Pure functions over constant tables; any thread.
namespace TranscriptNumberNormalizer {

// The canonical value of a phrase of whitespace-separated words, or none when it is not one number.
std::optional<std::string> canonicalValue(std::string_view text);

// A cheap pre-test: true when a number phrase may begin with `word` (no promise that one does).
// The word is taken as written, without lower-casing.
bool mayStartNumberPhrase(std::string_view word);

// One word made ready for reading, so that callers that read many overlapping phrases of a long
// text prepare every word once.
struct PreparedWord {
    std::optional<std::string> literal;  // the word read alone as a written number
    std::vector<std::string> tokens;     // its lower-case pieces between dashes
    bool mayBelongToPhrase = true;       // false when a spelled-out phrase holding it has no value
};

PreparedWord prepare(std::string_view word);
// The same, for a caller that has lower-cased the word already.
PreparedWord prepare(std::string_view word, std::string_view lowercasedWord);

// The canonical value of the phrase made of these words (in order), exactly as `canonicalValue`
// gives it for the words joined by single spaces.
std::optional<std::string> canonicalValue(std::span<const PreparedWord> words);

}  // namespace TranscriptNumberNormalizer

}  // namespace quorlane
