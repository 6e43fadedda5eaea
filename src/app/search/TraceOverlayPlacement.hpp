#pragma once

#include <optional>
#include <vector>

#include "geometry/Rect.hpp"

namespace quorlane {

// Where the window-search trace overlay goes so that it covers none of the program's other
// windows (the results picker, the query prompt). Pure.
namespace TraceOverlayPlacement {

inline constexpr double margin = 8;
inline constexpr double preferredWidth = 480;
// Narrower than this the rows say too little.
inline constexpr double minimumWidth = 220;

// The overlay's frame for content `height` high in `area` (the visible frame of its screen),
// keeping clear of `windows` (their frames with decorations): at the top centre when that covers
// none of them; else in the widest free band beside them (above, right, left, below, in that order
// on a tie), as wide as the band allows up to the preferred width, at the band's top. None when no
// band has room: the overlay then stays off screen while those windows show.
std::optional<Rect> frame(double height, const Rect& area, const std::vector<Rect>& windows);

}  // namespace TraceOverlayPlacement

}  // namespace quorlane
