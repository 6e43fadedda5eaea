/*
 * Computes where a panel goes in an area and how large it may be. frame() does the work in y-up
 * coordinates in three steps: limit the size, place by the anchor, clamp into the margins.
 * frameInDesktopSpace() only converts to and from y-down around it, so a change to the placement
 * rules belongs in frame().
 */
#include "appmodel/SurfaceFramePlacement.hpp"

#include <algorithm>

namespace quorlane::SurfaceFramePlacement {

Rect frame(Size size, Rect area, Anchor anchor, std::optional<Point> cursor, double margin) {
    area = area.standardized();
    const double m = margin;
    const double midX = area.origin.x + area.size.width / 2;
    const double midY = area.origin.y + area.size.height / 2;

    const double w = std::min(std::max(area.size.width - 2 * m, 0.0), std::max(size.width, 0.0));
    const double h = std::min(std::max(area.size.height - 2 * m, 0.0), std::max(size.height, 0.0));

    double x = 0;
    double y = 0;
    switch (anchor.kind) {
        case Anchor::Kind::topCenter:
            x = midX - w / 2;
            // The clamp below still applies: with an area from 0 to 800, h = 100, inset 0 and
            // margin 10, y = 700 here becomes 690.
            y = area.maxY() - h - anchor.inset;
            break;
        case Anchor::Kind::cursorAdjacent: {
            const Point p = cursor.value_or(Point{midX, midY});
            x = p.x + anchor.offset.x;
            y = p.y + anchor.offset.y;
            break;
        }
        case Anchor::Kind::center:
            x = midX - w / 2;
            y = midY - h / 2;
            break;
    }

    const double loX = area.minX() + m;
    // In an area narrower than both margins the upper bound would fall below the lower one;
    // raising it to loX makes the lower edge win.
    const double hiX = std::max(loX, area.maxX() - m - w);
    x = std::min(hiX, std::max(x, loX));
    const double loY = area.minY() + m;
    const double hiY = std::max(loY, area.maxY() - m - h);
    y = std::min(hiY, std::max(y, loY));

    return Rect{{x, y}, {w, h}};
}

Rect frameInDesktopSpace(Size size, Rect area, Anchor anchor, std::optional<Point> cursor, double margin) {
    area = area.standardized();
    // Mirroring about the midline keeps the area where it is and turns y-down into y-up.
    const double mirror = area.minY() + area.maxY();
    if (cursor) cursor->y = mirror - cursor->y;
    Rect placed = frame(size, area, anchor, cursor, margin);
    // A rectangle's origin is its bottom edge in y-up but its top edge in y-down, hence the extra
    // height. With mirror = 1000, a panel at y = 680 and 100 high lands at 220 and ends at 320.
    placed.origin.y = mirror - placed.origin.y - placed.size.height;
    return placed;
}

}  // namespace quorlane::SurfaceFramePlacement
