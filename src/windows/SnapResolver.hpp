#pragma once

#include <optional>
#include <set>

#include "geometry/DisplayGeometry.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "geometry/SnapZone.hpp"
#include "geometry/ZoneKind.hpp"

namespace quorlane {

struct SnapConfiguration;

// Picks the snap zone under the cursor from bands along a display's edges. Precedence: top
// corners, bottom corners, maximize, side halves (left before right), top half, bottom half.
// `center` is never chosen.
struct SnapResolver {
    std::set<ZoneKind> enabledKinds;
    double triggerThickness = 0;  // never negative

    SnapResolver() = default;
    // A negative or NaN thickness becomes 0.
    SnapResolver(std::set<ZoneKind> enabledKinds, double triggerThickness);
    // No kinds at all when snapping is disabled.
    explicit SnapResolver(const SnapConfiguration& configuration);

    // Detection uses the display's whole frame, not its usable frame.
    std::optional<SnapZone> zone(Point cursor, const DisplayGeometry& display) const;
    std::optional<SnapZone> zone(Point cursor, const Rect& frame) const;

    bool operator==(const SnapResolver&) const = default;
};

}  // namespace quorlane
