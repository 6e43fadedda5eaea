/*
 * Resolves a word to a snap zone by normalising it, comparing it with each zone's token and
 * lower-cased case name, and then trying the short words.
 */
#include "geometry/SnapZone.hpp"

#include <string>

#include "base/Text.hpp"

namespace quorlane {

std::optional<SnapZone> snapZoneFromToken(std::string_view text) {
    std::string word = Text::lowercased(Text::trimWhitespaceAndNewlines(text));
    // Trimming came first, so outer spaces never become underscores. "Top-Left" becomes "top_left"
    // and matches the token.
    for (char& c : word)
        if (c == '-' || c == ' ') c = '_';
    for (const SnapZone zone : allCases<SnapZone>()) {
        if (word == token(zone) || word == Text::lowercased(enumName(zone))) return zone;
    }
    if (word == "left") return SnapZone::leftHalf;
    if (word == "right") return SnapZone::rightHalf;
    if (word == "top") return SnapZone::topHalf;
    if (word == "bottom") return SnapZone::bottomHalf;
    if (word == "full" || word == "fullscreen" || word == "max" || word == "fill") return SnapZone::maximize;
    return std::nullopt;
}

}  // namespace quorlane
