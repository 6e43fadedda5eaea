#pragma once

namespace quorlane {

// A point in double precision: desktop points (origin top-left of the main display, y down)
// or image pixels, depending on who holds it.
struct Point {
    double x = 0;
    double y = 0;

    constexpr bool operator==(const Point&) const = default;
};

}  // namespace quorlane
