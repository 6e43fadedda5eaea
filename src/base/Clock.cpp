/*
 * Reads the operating system's steady, wall and boot-time clocks for one shared instance.
 */
#include "base/Clock.hpp"

#include <ctime>

namespace quorlane {

std::shared_ptr<Clock> Clock::system() {
    // Built on first use; the language makes concurrent first calls wait for the same object.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

MonotonicTime SystemClock::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

std::chrono::nanoseconds SystemClock::sinceBoot() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace quorlane
