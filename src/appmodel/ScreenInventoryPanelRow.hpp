#pragma once

#include <cstdint>
#include <string>

#include "agent/ScreenInventoryItem.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One line of the Screen Inventory panel's item list.
struct ScreenInventoryPanelRow {
    std::int64_t number = 0;  // the 1-based number item commands use
    ScreenInventoryItem item;
    Rect displayBounds;       // the inventoried display

    const std::string& id() const { return item.id; }
    // "screen (x, y)": the item's point from the display's top-left corner, cut towards zero.
    std::string pointText() const;
    // "x 400, y 80, w 24, h 16": the item's desktop box from the display's top-left corner.
    std::string boundsText() const;

    bool operator==(const ScreenInventoryPanelRow&) const = default;
};

}  // namespace quorlane
