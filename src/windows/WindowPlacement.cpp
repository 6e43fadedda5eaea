/*
 * Computes the frame of a zone on a display and wraps it in a plan for a full, verified write.
 */
#include "windows/WindowPlacement.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/SnapZoneGeometry.hpp"
#include "windows/SnapConfiguration.hpp"

namespace quorlane::WindowPlacement {

// Uses the gap as given; clamping is left to plan.
Rect targetFrame(SnapZone zone, Size windowSize, const DisplayGeometry& display, double gap, SideFraction sideFraction) {
    return zoneFrame(zone, display.usableFrame, windowSize, gap, sideFraction);
}

FramePlan plan(SnapZone zone, Size windowSize, const DisplayGeometry& display, const SnapConfiguration& configuration) {
    // A gap of -5 becomes 0 and 250 becomes 200; NaN would pass through std::clamp, so it is
    // turned into 0 first.
    const double gap =
        std::isnan(configuration.gap) ? 0.0 : std::clamp(configuration.gap, 0.0, SnapConfiguration::maximumGap);
    return FramePlan{targetFrame(zone, windowSize, display, gap, configuration.sideFraction),
                     WindowWritePlan::verifiedFullFrame};
}

}  // namespace quorlane::WindowPlacement
