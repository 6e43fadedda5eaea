#pragma once

#include "geometry/DisplayGeometry.hpp"
#include "geometry/Rect.hpp"
#include "geometry/SideFraction.hpp"
#include "geometry/Size.hpp"
#include "geometry/SnapZone.hpp"
#include "windows/FramePlan.hpp"

namespace quorlane {

struct SnapConfiguration;

// Where a window snapped to a zone goes on a display, for callers that snap without a drag
// (commands, the agent).
namespace WindowPlacement {

// The zone's frame inside the display's usable frame.
Rect targetFrame(SnapZone zone, Size windowSize, const DisplayGeometry& display, double gap, SideFraction sideFraction);

// The zone's frame with the configuration's gap (clamped to 0...200) and side fraction, written
// in full and read back.
FramePlan plan(SnapZone zone, Size windowSize, const DisplayGeometry& display, const SnapConfiguration& configuration);

}  // namespace WindowPlacement

}  // namespace quorlane
