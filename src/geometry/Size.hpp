#pragma once

namespace quorlane {

// A width and a height in double precision (points or pixels, as the holder says).
struct Size {
    double width = 0;
    double height = 0;

    constexpr bool operator==(const Size&) const = default;
};

}  // namespace quorlane
