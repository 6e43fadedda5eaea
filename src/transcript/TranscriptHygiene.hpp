#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/Text.hpp"

namespace quorlane {

// Cleans what a speech engine returns. Pure functions over constant tables; any thread.
namespace TranscriptHygiene {

// Word keys of speaking fillers ("um", "uh"), compared by canonical equivalence.
using FillerSet = std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>;

// Whether a text that is only a stock phrase ("Thank you.", "Please subscribe") counts as speech.
enum class StockPhrases { keep, drop };

// The text without bracketed or musical non-speech tags ("[BLANK_AUDIO]", "(music)", "♪ Music ♪"),
// trimmed; none when no letter, mark or digit is left, or when the text is only a stock phrase
// and `stockPhrases` drops them.
std::optional<std::string> sanitized(std::string_view text, StockPhrases stockPhrases);
bool isNonSpeechArtifact(std::string_view text, StockPhrases stockPhrases);

// The comparison form: lower case, runs of letters, marks and digits joined by single spaces.
std::string normalize(std::string_view text);

// Immediately repeated words and phrases of up to `maxPhraseLength` words reduced to one
// occurrence, line by line ("I I I think" -> "I think").
std::string collapseRepeatedWords(std::string_view text, int maxPhraseLength);

// Every word whose key is a speaking filler removed, line by line. The elongated shapes ("ummm",
// "hmmm") are always fillers; `fillers` adds to them.
std::string removeSpeakingFillers(std::string_view text, const FillerSet& fillers);

// The twelve built-in filler keys.
const FillerSet& defaultSpeakingFillers();

}  // namespace TranscriptHygiene

}  // namespace quorlane
