#pragma once

#include "kit/geometry/Rect.hpp"
#include "kit/geometry/SnapZone.hpp"

namespace quorlane {

// A snap zone with its target frame: what the snap preview shows.
struct ZonePreview {
    SnapZone zone = SnapZone::maximize;
    Rect frame;

    constexpr bool operator==(const ZonePreview&) const = default;
};

}  // namespace quorlane
