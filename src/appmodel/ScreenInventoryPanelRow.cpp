/*
 * Formats an item's desktop coordinates relative to the inventoried display by subtracting that
 * display's origin.
 */
#include "appmodel/ScreenInventoryPanelRow.hpp"

#include <fmt/format.h>

#include "base/Clamp.hpp"

namespace quorlane {

std::string ScreenInventoryPanelRow::pointText() const {
    // On a display whose left edge is at -1920, a point at x = -1500 reads 420.
    return fmt::format("screen ({}, {})", clampedWholeNumber(item.desktopPoint.x - displayBounds.minX()),
                       clampedWholeNumber(item.desktopPoint.y - displayBounds.minY()));
}

std::string ScreenInventoryPanelRow::boundsText() const {
    const Rect box = item.desktopBox;
    // Only the corner is shifted; width and height do not depend on the origin.
    return fmt::format("x {}, y {}, w {}, h {}", clampedWholeNumber(box.minX() - displayBounds.minX()),
                       clampedWholeNumber(box.minY() - displayBounds.minY()), clampedWholeNumber(box.size.width),
                       clampedWholeNumber(box.size.height));
}

}  // namespace quorlane
