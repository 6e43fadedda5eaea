#pragma once

#include <algorithm>
#include <cstdint>

#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One display in top-left-origin points: its whole frame, the part windows may occupy, and its
// refresh rate (always within 30 to 240 frames per second).
struct DisplayGeometry {
    static constexpr int minimumFramesPerSecond = 30;
    static constexpr int maximumFramesPerSecondLimit = 240;

    std::uint32_t id = 0;
    Rect frame;
    Rect usableFrame;
    int maximumFramesPerSecond = 60;

    constexpr DisplayGeometry() = default;
    constexpr DisplayGeometry(std::uint32_t id, Rect frame, Rect usableFrame, int framesPerSecond)
        : id(id),
          frame(frame),
          usableFrame(usableFrame),
          maximumFramesPerSecond(std::clamp(framesPerSecond, minimumFramesPerSecond, maximumFramesPerSecondLimit)) {}

    // All four edges count as inside.
    constexpr bool containsCursor(Point p) const {
        return frame.minX() <= p.x && p.x <= frame.maxX() && frame.minY() <= p.y && p.y <= frame.maxY();
    }

    constexpr bool operator==(const DisplayGeometry&) const = default;
};

}  // namespace quorlane
