#pragma once

#include "geometry/Point.hpp"

namespace quorlane {

// A displacement in points: how far the cursor moved since a gesture began.
struct Vector {
    double dx = 0;
    double dy = 0;

    // The displacement that takes `from` to `to`.
    static constexpr Vector between(Point from, Point to) { return Vector{to.x - from.x, to.y - from.y}; }

    constexpr bool operator==(const Vector&) const = default;
};

}  // namespace quorlane
