#pragma once

#include <QRect>

#include "geometry/Rect.hpp"

namespace quorlane {

// The one conversion between the window manager's global space (X root pixels, origin at the
// top-left, y down: event locations, window frames, display frames) and Qt's logical window
// coordinates. They differ only where Qt scales a screen (a device pixel ratio other than 1):
// each screen keeps its top-left corner and is scaled from there.
namespace CoordinateSpace {

QRect toLogical(const Rect& global);
Rect fromLogical(const QRect& logical);

}  // namespace CoordinateSpace

}  // namespace quorlane
