#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/DisplayGeometry.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// The displays as they were when the snapshot was read, the primary one first. A snapshot never
// changes; a new one is read when the screens change.
struct ScreenSnapshot {
    std::vector<DisplayGeometry> displays;

    // One display per rectangle, in order: ids 0, 1, 2..., each frame usable in full, 60 Hz.
    static ScreenSnapshot fromDisplayFrames(const std::vector<Rect>& frames);

    // The display for a cursor point. The preferred display keeps the cursor while it is within
    // `hysteresis` points past its edges (its grown frame includes its minimum edges and excludes
    // its maximum ones); otherwise the first display whose frame holds the point (all edges
    // included), else the nearest one (ties go to the earlier display); none without displays.
    std::optional<DisplayGeometry> display(Point cursor, std::optional<std::uint32_t> preferring,
                                           double hysteresis) const;

    // The usable frame of every display, in order.
    std::vector<Rect> displayFrames() const;
    // The usable frame of the display under the point, without preference or hysteresis.
    std::optional<Rect> displayFrame(Point cursor) const;

    bool operator==(const ScreenSnapshot&) const = default;
};

}  // namespace quorlane
