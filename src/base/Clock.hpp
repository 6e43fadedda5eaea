#pragma once

#include <chrono>
#include <memory>

namespace quorlane {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds from `from` to `to`, negative when `to` comes first.
template <class C, class D>
constexpr double secondsBetween(std::chrono::time_point<C, D> from, std::chrono::time_point<C, D> to) {
    return std::chrono::duration<double>(to - from).count();
}

// Time is injected everywhere so tests can drive it by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time; stops while the machine sleeps.
    virtual MonotonicTime now() const = 0;
    virtual WallTime wallNow() const = 0;
    // Time since boot, counting suspend (CLOCK_BOOTTIME).
    virtual std::chrono::nanoseconds sinceBoot() const = 0;

    static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
public:
    MonotonicTime now() const override;
    WallTime wallNow() const override;
    std::chrono::nanoseconds sinceBoot() const override;
};

}  // namespace quorlane
