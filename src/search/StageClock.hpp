#pragma once

#include <chrono>
#include <cstdint>

namespace quorlane {

// Converts measured stage durations into milliseconds.
namespace StageClock {

// A duration given as whole seconds plus attoseconds: seconds × 1000 + attoseconds × 1e-15.
inline double ms(std::int64_t seconds, std::int64_t attoseconds) {
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(attoseconds) * 1e-15;
}

template <class Rep, class Period>
double ms(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace StageClock

}  // namespace quorlane
