#pragma once

#include "geometry/Rect.hpp"
#include "geometry/SideFraction.hpp"
#include "geometry/Size.hpp"
#include "geometry/SnapZone.hpp"
#include "geometry/ZoneKind.hpp"

namespace quorlane {

// The share of the usable frame a side zone covers: 0.5, 1/3 or 0.25.
double sideFractionValue(SideFraction fraction);

// The family a zone belongs to.
ZoneKind zoneKind(SnapZone zone);

// The zone's target frame inside a display's usable frame. The gap lies between the zone and
// the usable frame's edges only, and never takes more than leaves 2 points of the smaller side;
// `center` keeps the window's size, limited to the inset frame. A negative or NaN gap counts as 0.
Rect zoneFrame(SnapZone zone, const Rect& usableFrame, Size windowSize, double gap, SideFraction sideFraction);

}  // namespace quorlane
