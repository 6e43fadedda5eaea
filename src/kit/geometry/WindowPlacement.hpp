#pragma once

#include "kit/accessibility/FramePlan.hpp"
#include "kit/geometry/DisplayGeometry.hpp"
#include "kit/geometry/Rect.hpp"
#include "kit/geometry/SideFraction.hpp"
#include "kit/geometry/Size.hpp"
#include "kit/geometry/SnapZone.hpp"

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
