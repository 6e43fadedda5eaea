#pragma once

// Word-level text helpers shared by the transcript analyses (number reading, completeness, consensus
// and word diff). Everything goes through the Unicode text module; results are NFC, so canonically
// equivalent words compare equal byte for byte.

#include <string>
#include <string_view>
#include <vector>

namespace quorlane::TranscriptWordText {

// The eight dash code points: U+002D, U+2010 to U+2015 and U+2212.
bool isDashCodePoint(char32_t cp);
bool containsDash(std::string_view text);
// A character is a dash when every code point in it is one; so is a text of dash characters.
bool isDashOnly(std::string_view text);

// Unicode default lower-case mapping, independent of locale.
std::string lowercased(std::string_view text);
// Punctuation (general category P) trimmed from both ends.
std::string trimmingPunctuation(std::string_view text);
// Lower-cased, then punctuation trimmed: the comparison key of a word.
std::string wordKey(std::string_view word);

// The user-perceived characters of a text.
std::vector<std::string> characters(std::string_view text);
std::string firstCharacter(std::string_view text);
std::string lastCharacter(std::string_view text);

// The pieces between dash characters, empty pieces dropped.
std::vector<std::string> splitAtDashes(std::string_view text);
// The text without its dash characters.
std::string removingDashes(std::string_view text);

// A character is numeric when its first code point has a Unicode numeric type.
bool isNumericCharacter(std::string_view character);
bool containsNumeric(std::string_view text);

// The pieces between runs of Unicode White_Space, empty pieces dropped.
std::vector<std::string> whitespacePieces(std::string_view text);
std::size_t whitespacePieceCount(std::string_view text);

}  // namespace quorlane::TranscriptWordText
