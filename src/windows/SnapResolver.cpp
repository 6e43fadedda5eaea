/*
 * Maps a cursor position to a snap zone by measuring its distance to the four edges of a frame and
 * testing the edge bands in a fixed order, where the first match wins. A disabled configuration
 * becomes an empty set of kinds, so the lookup needs no separate switch.
 */
#include "windows/SnapResolver.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "windows/SnapConfiguration.hpp"

namespace quorlane {

namespace {

double nonNegative(double value) { return std::isnan(value) || value < 0 ? 0.0 : value; }

}  // namespace

SnapResolver::SnapResolver(std::set<ZoneKind> kinds, double thickness)
    : enabledKinds(std::move(kinds)), triggerThickness(nonNegative(thickness)) {}

SnapResolver::SnapResolver(const SnapConfiguration& configuration)
    : enabledKinds(configuration.enabled ? configuration.zones : std::set<ZoneKind>{}),
      triggerThickness(nonNegative(configuration.triggerThickness)) {}

std::optional<SnapZone> SnapResolver::zone(Point cursor, const DisplayGeometry& display) const {
    return zone(cursor, display.frame);
}

std::optional<SnapZone> SnapResolver::zone(Point p, const Rect& frame) const {
    const double t = triggerThickness;
    // Without this test a thickness of 0 would still snap a cursor exactly on an edge, as distance
    // 0 passes the <= tests below.
    if (!(t > 0) || enabledKinds.empty()) return std::nullopt;
    if (p.x < frame.minX() || p.x > frame.maxX() || p.y < frame.minY() || p.y > frame.maxY()) return std::nullopt;

    const double left = p.x - frame.minX();
    const double right = frame.maxX() - p.x;
    const double top = p.y - frame.minY();
    const double bottom = frame.maxY() - p.y;
    const bool nearLeft = left <= t;
    const bool nearSide = std::min(left, right) <= t;
    const bool nearTop = top <= t;
    const bool nearBottom = bottom <= t;
    const auto enabled = [this](ZoneKind kind) { return enabledKinds.contains(kind); };

    // On a 1000x800 frame at the origin with a thickness of 60, the point (30, 40) gives topLeft;
    // without quarters it gives maximize, and without both, leftHalf.
    if (enabled(ZoneKind::quarters)) {
        if (nearTop && nearSide) return nearLeft ? SnapZone::topLeft : SnapZone::topRight;
        if (nearBottom && nearSide) return nearLeft ? SnapZone::bottomLeft : SnapZone::bottomRight;
    }
    if (nearTop && enabled(ZoneKind::maximize)) return SnapZone::maximize;
    if (enabled(ZoneKind::halves)) {
        if (nearSide) return nearLeft ? SnapZone::leftHalf : SnapZone::rightHalf;
        // Reached only with maximize off, which otherwise takes the rest of the top band.
        if (nearTop) return SnapZone::topHalf;
        if (nearBottom) return SnapZone::bottomHalf;
    }
    return std::nullopt;
}

}  // namespace quorlane
