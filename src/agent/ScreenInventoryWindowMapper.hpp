#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent/ScreenInventoryItem.hpp"
#include "geometry/Rect.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// The windows a user can actually see on one display, as numbered inventory items (one per
// window, source "windows"), so that an item number can also name a window. Hidden, tiny,
// excluded and sensitive windows are left out, near-duplicates of one application collapse,
// windows mostly covered by those in front drop, and the rest are ordered top-to-bottom, then
// left-to-right. Pure; callable from any thread.
namespace ScreenInventoryWindowMapper {

// `windows` in stacking order, front-most first; `displayBounds` in desktop points. Never fails:
// unsuitable input gives fewer items or none.
std::vector<ScreenInventoryItem> items(const std::vector<WindowInfo>& windows, const Rect& displayBounds,
                                       const std::set<std::int32_t>& excludedPIDs,
                                       const std::set<std::string>& sensitiveDenylist);

// "Window: <app> - <title>", either part left out when blank; "Window" when both are.
std::string label(const WindowInfo& window);
// `rect` in the 0...1000 space of `bounds`; the zero rectangle when the bounds have no area.
Rect normalized(const Rect& rect, const Rect& bounds);
// The area of `rect` that none of `covering` hides.
double visibleArea(const Rect& rect, const std::vector<Rect>& covering);
// The pieces of `rect` outside `cover` (at most four, none overlapping).
std::vector<Rect> subtract(const Rect& cover, const Rect& rect);

}  // namespace ScreenInventoryWindowMapper

}  // namespace quorlane
