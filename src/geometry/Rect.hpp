#pragma once

#include <algorithm>

#include "geometry/Point.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// An axis-aligned rectangle: origin and size, y growing downwards.
struct Rect {
    Point origin;
    Size size;

    // The same rectangle with a negative width or height folded into the origin.
    constexpr Rect standardized() const {
        Rect out = *this;
        if (out.size.width < 0) {
            out.origin.x += out.size.width;
            out.size.width = -out.size.width;
        }
        if (out.size.height < 0) {
            out.origin.y += out.size.height;
            out.size.height = -out.size.height;
        }
        return out;
    }

    constexpr double minX() const { return std::min(origin.x, origin.x + size.width); }
    constexpr double maxX() const { return std::max(origin.x, origin.x + size.width); }
    constexpr double minY() const { return std::min(origin.y, origin.y + size.height); }
    constexpr double maxY() const { return std::max(origin.y, origin.y + size.height); }

    // Memberwise: a rectangle and its standardized form differ here; compare standardized()
    // values where the drawn area is what matters.
    constexpr bool operator==(const Rect&) const = default;
};

}  // namespace quorlane
