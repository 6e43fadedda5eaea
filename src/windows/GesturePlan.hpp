#pragma once

#include <optional>

#include "geometry/DisplayGeometry.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "geometry/SideFraction.hpp"
#include "windows/GeometryStrategy.hpp"
#include "windows/SnapResolver.hpp"
#include "windows/ZonePreview.hpp"

namespace quorlane {

// What a gesture fixes when it begins.
struct GestureStart {
    Point startCursor;
    Rect startFrame;
    GeometryStrategy strategy;
    double gap = 0;
    SideFraction sideFraction = SideFraction::half;
    // How far the cursor must travel before an armed gesture drags; never negative.
    double activationThreshold = 0;

    GestureStart() = default;
    // A negative or NaN threshold is stored as 0.
    GestureStart(Point startCursor, Rect startFrame, GeometryStrategy strategy, double gap, SideFraction sideFraction,
                 double activationThreshold);
};

struct GesturePlan {
    GestureStart start;
    SnapResolver resolver;

    // The frame for the cursor at `cursor`: the strategy applied to the start frame with the
    // cursor's travel since the start.
    Rect followFrame(Point cursor) const;
    // The snap zone the cursor selects on `display`, with its target frame; none when the
    // strategy does not snap, the display is unknown, or no zone is under the cursor. Detection
    // uses the display's whole frame, the target its usable frame.
    std::optional<ZonePreview> pendingProposal(Point cursor, const std::optional<DisplayGeometry>& display) const;
};

}  // namespace quorlane
