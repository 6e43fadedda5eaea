#pragma once

#include <algorithm>
#include <cmath>

namespace quorlane {

// Raised to `lower` first, then lowered to `upper`; a NaN takes `lower`. Settings use it so that
// a value from disk can never leave its range, whatever it holds.
inline double clampedSetting(double value, double lower, double upper) {
    if (std::isnan(value)) return lower;
    return std::min(std::max(value, lower), upper);
}

}  // namespace quorlane
