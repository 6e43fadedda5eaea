#pragma once

#include <optional>

#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// Where a floating panel or overlay goes inside an area of the screen (usually the usable frame
// of the screen chosen for the presentation). Pure geometry.
namespace SurfaceFramePlacement {

struct Anchor {
    enum class Kind {
        topCenter,       // centred horizontally, top edge `inset` below the area's top
        cursorAdjacent,  // the panel's bottom-left corner at the pointer plus `offset`
        center,          // centred in the area
    };

    Kind kind = Kind::center;
    double inset = 0;  // topCenter
    Point offset;      // cursorAdjacent; y grows upwards, so a negative y is below the pointer

    static constexpr Anchor topCenter(double inset) { return {Kind::topCenter, inset, {}}; }
    static constexpr Anchor cursorAdjacent(Point offset) { return {Kind::cursorAdjacent, 0, offset}; }
    static constexpr Anchor center() { return {Kind::center, 0, {}}; }

    constexpr bool operator==(const Anchor& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::topCenter) return inset == other.inset;
        if (kind == Kind::cursorAdjacent) return offset == other.offset;
        return true;
    }
};

// The panel's frame in coordinates whose origin is at the bottom left with y growing upwards.
// The panel is never larger than the area less `margin` on both sides (a negative wanted size
// counts as 0) and is pushed back inside the area less the margin; a missing cursor counts as
// the area's centre. Total.
Rect frame(Size size, Rect area, Anchor anchor, std::optional<Point> cursor, double margin);

// The same placement for desktop coordinates (origin top left, y growing downwards, as X11 and
// Qt use them): "top" is still the top of the screen and a negative offset y still puts the
// panel's bottom edge below the pointer. The area and cursor are mirrored about the area's
// horizontal midline, placed, and the result mirrored back.
Rect frameInDesktopSpace(Size size, Rect area, Anchor anchor, std::optional<Point> cursor, double margin);

}  // namespace SurfaceFramePlacement

}  // namespace quorlane
