/*
 * Computes new window frames for moves and resizes from a starting frame and a displacement.
 * Corner resizing finds the fixed and the moving corner through point(), which nearestCorner()
 * also uses to measure distances. Each function returns a fresh value and keeps nothing between
 * calls.
 */
#include "geometry/WindowFrame.hpp"

#include <algorithm>
#include <utility>

namespace quorlane::WindowFrame {

Rect translated(const Rect& frame, Vector delta) {
    return Rect{{frame.origin.x + delta.dx, frame.origin.y + delta.dy}, frame.size};
}

Rect resizedBottomRight(const Rect& frame, Vector delta, Size minimumSize) {
    return Rect{frame.origin,
                {std::max(minimumSize.width, frame.size.width + delta.dx),
                 std::max(minimumSize.height, frame.size.height + delta.dy)}};
}

Rect resized(const Rect& frame, Corner movingCorner, Vector delta, Size minimumSize) {
    const auto opposite = [](Corner corner) {
        switch (corner) {
            case Corner::topLeft: return Corner::bottomRight;
            case Corner::topRight: return Corner::bottomLeft;
            case Corner::bottomLeft: return Corner::topRight;
            case Corner::bottomRight: return Corner::topLeft;
        }
        std::unreachable();
    };
    // Example: dragging topLeft of a 400 x 300 frame at (100, 100) by (50, 20) fixes (500, 400)
    // and gives 350 x 280 at (150, 120).
    const Point anchor = point(opposite(movingCorner), frame);
    const Point moving = point(movingCorner, frame);
    // A frame of zero width or height grows to the right or downwards.
    const double sx = anchor.x <= moving.x ? 1.0 : -1.0;
    const double sy = moving.y >= anchor.y ? 1.0 : -1.0;
    // The sign makes growth away from the anchor positive, so dragging past the anchor goes
    // negative and ends at the minimum.
    const double width = std::max(minimumSize.width, (moving.x + delta.dx - anchor.x) * sx);
    const double height = std::max(minimumSize.height, (moving.y + delta.dy - anchor.y) * sy);
    // The origin is derived from the clamped size; otherwise the anchor would shift once the
    // minimum applies.
    return Rect{{sx > 0 ? anchor.x : anchor.x - width, sy > 0 ? anchor.y : anchor.y - height}, {width, height}};
}

Point point(Corner corner, const Rect& frame) {
    switch (corner) {
        case Corner::topLeft: return {frame.minX(), frame.minY()};
        case Corner::topRight: return {frame.maxX(), frame.minY()};
        case Corner::bottomLeft: return {frame.minX(), frame.maxY()};
        case Corner::bottomRight: return {frame.maxX(), frame.maxY()};
    }
    std::unreachable();
}

Corner nearestCorner(Point p, const Rect& frame) {
    Corner best = Corner::topLeft;
    double bestDistance = 0;
    bool first = true;
    for (const Corner corner : allCases<Corner>()) {
        const Point c = point(corner, frame);
        const double distance = (c.x - p.x) * (c.x - p.x) + (c.y - p.y) * (c.y - p.y);
        // The first corner is taken whatever its distance, because no squared distance is below
        // the initial 0.
        if (first || distance < bestDistance) {
            best = corner;
            bestDistance = distance;
            first = false;
        }
    }
    return best;
}

}  // namespace quorlane::WindowFrame
