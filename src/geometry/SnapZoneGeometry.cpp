/*
 * Works out where a snapped window should go. zoneFrame() standardizes the usable frame, shrinks
 * it by the gap on all four sides and cuts the zone out of what remains. Side zones scale with the
 * fraction, while quarters are always half by half. The functions share no state, and an enum
 * value outside the listed cases is undefined behaviour.
 */
#include "geometry/SnapZoneGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorlane {

double sideFractionValue(SideFraction fraction) {
    switch (fraction) {
        case SideFraction::half: return 0.5;
        case SideFraction::third: return 1.0 / 3.0;
        case SideFraction::quarter: return 0.25;
    }
    std::unreachable();
}

ZoneKind zoneKind(SnapZone zone) {
    switch (zone) {
        case SnapZone::leftHalf:
        case SnapZone::rightHalf:
        case SnapZone::topHalf:
        case SnapZone::bottomHalf: return ZoneKind::halves;
        case SnapZone::topLeft:
        case SnapZone::topRight:
        case SnapZone::bottomLeft:
        case SnapZone::bottomRight: return ZoneKind::quarters;
        case SnapZone::maximize: return ZoneKind::maximize;
        case SnapZone::center: return ZoneKind::center;
    }
    std::unreachable();
}

Rect zoneFrame(SnapZone zone, const Rect& usableFrame, Size windowSize, double gap, SideFraction sideFraction) {
    const Rect u = usableFrame.standardized();
    // std::max would hand a NaN gap straight through, so NaN is tested first.
    const double safeGap = std::isnan(gap) ? 0.0 : std::max(gap, 0.0);
    // The cap is half the smaller side less 1: for 1000 x 600 a gap of 400 becomes 299 and leaves
    // a height of 2. A smaller side of 2 or less gets no inset.
    const double inset = std::min(std::max(std::min(u.size.width, u.size.height) * 0.5 - 1.0, 0.0), safeGap);
    const Rect a{{u.origin.x + inset, u.origin.y + inset}, {u.size.width - 2 * inset, u.size.height - 2 * inset}};
    const double f = sideFractionValue(sideFraction);
    const double hw = a.size.width * 0.5;
    const double hh = a.size.height * 0.5;
    const double minX = a.origin.x, minY = a.origin.y;
    const double maxX = minX + a.size.width, maxY = minY + a.size.height;
    switch (zone) {
        case SnapZone::leftHalf: return {{minX, minY}, {a.size.width * f, a.size.height}};
        // Measured back from the far edge, so the zone touches it at any fraction: with minX 10,
        // maxX 910 and a third, x is 610 and the width 300.
        case SnapZone::rightHalf: return {{maxX - a.size.width * f, minY}, {a.size.width * f, a.size.height}};
        case SnapZone::topHalf: return {{minX, minY}, {a.size.width, a.size.height * f}};
        case SnapZone::bottomHalf: return {{minX, maxY - a.size.height * f}, {a.size.width, a.size.height * f}};
        case SnapZone::topLeft: return {{minX, minY}, {hw, hh}};
        case SnapZone::topRight: return {{minX + hw, minY}, {hw, hh}};
        case SnapZone::bottomLeft: return {{minX, minY + hh}, {hw, hh}};
        case SnapZone::bottomRight: return {{minX + hw, minY + hh}, {hw, hh}};
        case SnapZone::maximize: return a;
        case SnapZone::center: {
            const double w = std::min(a.size.width, windowSize.width);
            const double h = std::min(a.size.height, windowSize.height);
            // Half the clamped size is taken off the midpoint, so an oversized window fills the
            // inset frame exactly.
            return {{minX + hw - w * 0.5, minY + hh - h * 0.5}, {w, h}};
        }
    }
    std::unreachable();
}

}  // namespace quorlane
