#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The places a window can be snapped to.
enum class SnapZone {
    leftHalf,
    rightHalf,
    topHalf,
    bottomHalf,
    topLeft,
    topRight,
    bottomLeft,
    bottomRight,
    maximize,
    center,
};

template <>
struct EnumNames<SnapZone> {
    static constexpr std::array entries{
        std::pair{SnapZone::leftHalf, std::string_view("leftHalf")},
        std::pair{SnapZone::rightHalf, std::string_view("rightHalf")},
        std::pair{SnapZone::topHalf, std::string_view("topHalf")},
        std::pair{SnapZone::bottomHalf, std::string_view("bottomHalf")},
        std::pair{SnapZone::topLeft, std::string_view("topLeft")},
        std::pair{SnapZone::topRight, std::string_view("topRight")},
        std::pair{SnapZone::bottomLeft, std::string_view("bottomLeft")},
        std::pair{SnapZone::bottomRight, std::string_view("bottomRight")},
        std::pair{SnapZone::maximize, std::string_view("maximize")},
        std::pair{SnapZone::center, std::string_view("center")},
    };
};

// The zone as the user reads it: "left half", "top-left quarter", "maximize".
constexpr std::string_view previewLabel(SnapZone zone) {
    switch (zone) {
        case SnapZone::leftHalf: return "left half";
        case SnapZone::rightHalf: return "right half";
        case SnapZone::topHalf: return "top half";
        case SnapZone::bottomHalf: return "bottom half";
        case SnapZone::topLeft: return "top-left quarter";
        case SnapZone::topRight: return "top-right quarter";
        case SnapZone::bottomLeft: return "bottom-left quarter";
        case SnapZone::bottomRight: return "bottom-right quarter";
        case SnapZone::maximize: return "maximize";
        case SnapZone::center: return "center";
    }
    std::unreachable();
}

// The snake_case word by which commands name the zone: "left_half", "top_left", "maximize".
constexpr std::string_view token(SnapZone zone) {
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
    std::unreachable();
}

// The zone a spoken or written word names. Case, surrounding white space and the choice of
// "-", " " or "_" between words do not matter; the case name works too ("topLeft"), and so do
// the short words "left", "right", "top", "bottom", "full", "fullscreen", "max" and "fill".
std::optional<SnapZone> snapZoneFromToken(std::string_view text);

}  // namespace quorlane
