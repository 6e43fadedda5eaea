/*
 * Answers, from what was fixed at the gesture's start, where the window goes for a given cursor
 * and which snap zone would take it. Neither method changes the plan, so a step never depends on
 * earlier ones.
 */
#include "windows/GesturePlan.hpp"

#include <cmath>

#include "geometry/SnapZoneGeometry.hpp"

namespace quorlane {

GestureStart::GestureStart(Point cursor, Rect frame, GeometryStrategy strategy_, double gap_,
                           SideFraction sideFraction_, double threshold)
    : startCursor(cursor),
      startFrame(frame),
      strategy(strategy_),
      gap(gap_),
      sideFraction(sideFraction_),
      activationThreshold(std::isnan(threshold) || threshold < 0 ? 0.0 : threshold) {}

Rect GesturePlan::followFrame(Point cursor) const {
    return start.strategy.frame(start.startFrame, Vector::between(start.startCursor, cursor));
}

std::optional<ZonePreview> GesturePlan::pendingProposal(Point cursor,
                                                        const std::optional<DisplayGeometry>& display) const {
    if (!start.strategy.allowsSnap() || !display) return std::nullopt;
    const auto zone = resolver.zone(cursor, *display);
    if (!zone) return std::nullopt;
    // Only a move gets this far, and a move preserves size, so the zone's frame is worked out from
    // the window's starting size.
    const Size windowSize = followFrame(cursor).size;
    return ZonePreview{*zone, zoneFrame(*zone, display->usableFrame, windowSize, start.gap, start.sideFraction)};
}

}  // namespace quorlane
