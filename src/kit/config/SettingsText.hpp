#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The few Unicode operations that settings values need to clean user text. All text is UTF-8;
// counts are of user-perceived characters (extended grapheme clusters) where the name says so.
namespace quorlane::settings_text {

// Removes tab, U+000A...U+000D, U+0085 and the separators (Zs, Zl, Zp) from both ends.
std::string trimmedWhitespaceAndNewlines(std::string_view text);
bool isBlank(std::string_view text);

// Counting stops once `limit` is passed, so long texts cost no more than the limit.
std::size_t graphemeClusterCount(std::string_view text, std::size_t limit);
// The first `count` grapheme clusters (the whole text when it has no more).
std::string prefixOfGraphemeClusters(std::string_view text, std::size_t count);

// Case mapping without the user's locale, so results do not change with the machine's language.
std::string lowerCasedLocaleIndependent(std::string_view text);
std::string upperCasedLocaleIndependent(std::string_view text);

// Case- and diacritic-insensitive comparison key: "Café Notes" and "cafe notes" give the same key.
std::string foldedCaseAndDiacritics(std::string_view text);

}  // namespace quorlane::settings_text
