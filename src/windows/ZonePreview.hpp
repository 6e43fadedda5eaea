#pragma once

#include "geometry/Rect.hpp"
#include "geometry/SnapZone.hpp"

namespace quorlane {

// A snap zone with its target frame: what the snap preview shows.
struct ZonePreview {
    SnapZone zone = SnapZone::maximize;
    Rect frame;

    constexpr bool operator==(const ZonePreview&) const = default;
};

}  // namespace quorlane
