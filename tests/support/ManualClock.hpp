#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"

namespace quorlane {

// A clock and scheduler that move only when told: advancing runs the work that falls due,
// in due order, on the calling thread. Nothing in a test sleeps to wait for a timer.
class ManualClock final : public Clock, public Scheduler {
public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));

    MonotonicTime now() const override;
    WallTime wallNow() const override;
    std::chrono::nanoseconds sinceBoot() const override;

    Cancellation schedule(std::chrono::nanoseconds delay, std::function<void()> work) override;

    // Moves time forward by `delta`, running every task due on the way (tasks scheduled by
    // those tasks included, when they fall inside the window).
    void advance(std::chrono::nanoseconds delta);
    // Moves the wall clock alone (a clock change or a resume from sleep).
    void jumpWall(std::chrono::nanoseconds delta);
    // Counts suspend: boot time moves, monotonic time does not.
    void suspend(std::chrono::nanoseconds delta);
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::function<void()> work;
        Cancellation cancellation;
    };
    mutable std::mutex mutex_;
    std::chrono::nanoseconds elapsed_{0};
    std::chrono::nanoseconds wallOffset_{0};
    std::chrono::nanoseconds suspended_{0};
    WallTime wallStart_;
    std::uint64_t sequence_ = 0;
    std::multimap<std::pair<std::chrono::nanoseconds, std::uint64_t>, Entry> pending_;
};

}  // namespace quorlane
