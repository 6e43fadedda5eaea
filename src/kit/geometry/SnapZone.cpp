/*
 * Reads a snap zone from loosely written text. The input is brought to one spelling, compared with
 * each zone's token and case name, and only then tried against a few short aliases. Text that fits
 * none of them gives no zone.
 */
#include "kit/geometry/SnapZone.hpp"

#include <string>

#include "kit/support/Text.hpp"

namespace quorlane {

namespace {

// Tokens are lowercase with underscores, the form `snapZoneFromToken` gives its input; a token
// written otherwise would never match.
constexpr std::string_view zoneToken(SnapZone zone) {
    switch (zone) {
        case SnapZone::leftHalf: return "left_half";
        case SnapZone::rightHalf: return "right_half";
        case SnapZone::topHalf: return "top_half";
        case SnapZone::bottomHalf: return "bottom_half";
        case SnapZone::topLeft: return "top_left";
        case SnapZone::topRight: return "top_right";
        case SnapZone::bottomLeft: return "bottom_left";
        case SnapZone::bottomRight: return "bottom_right";
        case SnapZone::maximize: return "maximize";
        case SnapZone::center: return "center";
    }
    return {};
}

}  // namespace

std::optional<SnapZone> snapZoneFromToken(std::string_view token) {
    std::string word = Text::lowercased(Text::trimWhitespaceAndNewlines(token));
    // " Left-Half " and "left half" both become "left_half", which is the token of the left half.
    for (char& c : word)
        if (c == '-' || c == ' ') c = '_';
    for (const SnapZone zone : allCases<SnapZone>()) {
        if (word == zoneToken(zone) || word == Text::lowercased(enumName(zone))) return zone;
    }
    // A bare side means the half on that side; corners have no alias here.
    if (word == "left") return SnapZone::leftHalf;
    if (word == "right") return SnapZone::rightHalf;
    if (word == "top") return SnapZone::topHalf;
    if (word == "bottom") return SnapZone::bottomHalf;
    if (word == "full" || word == "fullscreen" || word == "max" || word == "fill") return SnapZone::maximize;
    return std::nullopt;
}

}  // namespace quorlane
