/*
 * Chooses the overlay's frame by trying the top centre first and then the four bands around the
 * bounding box of the windows on the screen. Rectangles are standardized before they are compared,
 * and y grows downwards.
 */
#include "app/search/TraceOverlayPlacement.hpp"

#include <algorithm>
#include <optional>

namespace quorlane::TraceOverlayPlacement {

namespace {

// Rectangles that merely touch have zero width or height in common and count as not overlapping.
double overlapArea(const Rect& a, const Rect& b) {
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return width > 0 && height > 0 ? width * height : 0;
}

double coveredArea(const Rect& frame, const std::vector<Rect>& windows) {
    double covered = 0;
    for (const auto& window : windows) covered += overlapArea(frame, window.standardized());
    return covered;
}

}  // namespace

std::optional<Rect> frame(double height, const Rect& area, const std::vector<Rect>& windows) {
    const Rect screen = area.standardized();
    const double fullWidth = std::max(0.0, std::min(preferredWidth, screen.size.width - 2 * margin));
    const Rect topCentre{{screen.minX() + (screen.size.width - fullWidth) / 2, screen.minY() + margin},
                         {fullWidth, height}};
    std::vector<Rect> inside;
    for (const auto& window : windows)
        if (overlapArea(window.standardized(), screen) > 0) inside.push_back(window.standardized());
    // With no window on the screen the covered area is 0, so this return also guarantees that
    // inside.front() below exists.
    if (coveredArea(topCentre, inside) == 0) return topCentre;

    double left = inside.front().minX();
    double top = inside.front().minY();
    double right = inside.front().maxX();
    double bottom = inside.front().maxY();
    for (const auto& window : inside) {
        left = std::min(left, window.minX());
        top = std::min(top, window.minY());
        right = std::max(right, window.maxX());
        bottom = std::max(bottom, window.maxY());
    }
    // Order matters, since a tie keeps the earlier band.
    const Rect bands[] = {
        {{screen.minX(), screen.minY()}, {screen.size.width, top - screen.minY()}},
        {{right, screen.minY()}, {screen.maxX() - right, screen.size.height}},
        {{screen.minX(), screen.minY()}, {left - screen.minX(), screen.size.height}},
        {{screen.minX(), bottom}, {screen.size.width, screen.maxY() - bottom}},
    };
    std::optional<Rect> best;
    for (const auto& band : bands) {
        const double roomWidth = band.size.width - 2 * margin;
        if (band.size.height - 2 * margin < height || roomWidth < minimumWidth) continue;
        const double width = std::min(preferredWidth, roomWidth);
        // On a 1000 by 800 screen with a window at x 300 to 700, y 0 to 300, above has no height,
        // right offers 284, left ties and is skipped, and below wins with 480 if the height fits.
        if (best && best->size.width >= width) continue;
        best = Rect{{band.origin.x + (band.size.width - width) / 2, band.origin.y + margin}, {width, height}};
    }
    return best;
}

}  // namespace quorlane::TraceOverlayPlacement
