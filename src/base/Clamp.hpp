#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorlane {

// Raised to `lower` first, then lowered to `upper`; a NaN takes `lower`. Settings use it so that
// a value from disk can never leave its range, whatever it holds.
inline double clampedSetting(double value, double lower, double upper) {
    if (std::isnan(value)) return lower;
    return std::min(std::max(value, lower), upper);
}

// A share of a whole (a download's progress) inside 0...1; a NaN counts as nothing done.
inline double clampedFraction(double fraction) { return clampedSetting(fraction, 0.0, 1.0); }

// The whole percentage of a share, 0...100, halves away from zero.
inline int clampedPercent(double fraction) { return static_cast<int>(std::lround(clampedFraction(fraction) * 100)); }

// Cut towards zero; a NaN reads 0 and what lies beyond 64 bits reads as the nearest limit (2^63
// itself is not an int64, so it saturates too).
inline std::int64_t clampedWholeNumber(double value) {
    if (std::isnan(value)) return 0;
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Seconds as the nanoseconds timers take. A cast of an infinite or huge value overflows (and
// fires at once, or never); so a NaN or a negative delay is none, and a longer one is `longest`.
inline std::chrono::nanoseconds clampedDuration(std::chrono::duration<double> seconds,
                                                std::chrono::nanoseconds longest = std::chrono::hours(24 * 365)) {
    const double value = seconds.count();
    if (!(value > 0)) return std::chrono::nanoseconds(0);
    if (!(value < std::chrono::duration<double>(longest).count())) return longest;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(seconds);
}

}  // namespace quorlane
