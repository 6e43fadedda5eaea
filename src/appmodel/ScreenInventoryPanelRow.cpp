#include "appmodel/ScreenInventoryPanelRow.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quorlane {

namespace {

// Cut towards zero; what is not a number reads 0 and what lies beyond 64 bits reads as the limit.
std::int64_t panelWholeNumber(double value) {
    if (std::isnan(value)) return 0;
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::string ScreenInventoryPanelRow::pointText() const {
    return fmt::format("screen ({}, {})", panelWholeNumber(item.desktopPoint.x - displayBounds.minX()),
                       panelWholeNumber(item.desktopPoint.y - displayBounds.minY()));
}

std::string ScreenInventoryPanelRow::boundsText() const {
    const Rect box = item.desktopBox;
    return fmt::format("x {}, y {}, w {}, h {}", panelWholeNumber(box.minX() - displayBounds.minX()),
                       panelWholeNumber(box.minY() - displayBounds.minY()), panelWholeNumber(box.size.width),
                       panelWholeNumber(box.size.height));
}

}  // namespace quorlane
