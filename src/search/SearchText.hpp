#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// The one text rule of window search. The ranker, the snippets, the best-tab match and the
// chunk de-duplication all fold and split words here, so a word is highlighted exactly when it
// counts for ranking. Characters are user-perceived characters (extended grapheme clusters).
namespace SearchText {

// Unicode case folding and diacritic removal, with no locale: "Café" and "CAFE" give "cafe".
std::string fold(std::string_view text);

// The word tokens of a folded text: the pieces between characters that are neither letters nor
// numbers, empty pieces dropped, duplicates kept, in text order.
std::vector<std::string> tokens(std::string_view folded);
// The same as views into `folded`, written into `out` (cleared first); for hot loops.
void tokenViews(std::string_view folded, std::vector<std::string_view>& out);

// Appends the word tokens of fold(text) to `out`, joined with single spaces (one more space
// first when `out` already holds tokens). Tokens never contain a space, so the result is the
// "token stream" in which a phrase can be found with a plain substring search. For hot loops:
// the same result as joining tokens(fold(text)), without the intermediate strings.
void appendFoldedTokenStream(std::string_view text, std::string& out);

// Whether a character (one grapheme) is a letter or a number.
bool isWordCharacter(std::string_view grapheme);

// Calls `visit` with each user-perceived character of `text`, in order.
void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit);

// Number of user-perceived characters.
std::size_t length(std::string_view text);

// White space and line breaks removed from both ends.
std::string trim(std::string_view text);

// The pieces between runs of white space and line breaks; no empty pieces.
std::vector<std::string> words(std::string_view text);

// The pieces between occurrences of a literal separator, empty pieces kept.
std::vector<std::string> split(std::string_view text, std::string_view separator);

}  // namespace SearchText

}  // namespace quorlane
