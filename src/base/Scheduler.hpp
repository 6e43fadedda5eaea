#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/Cancellation.hpp"

namespace quorlane {

// Runs work after a delay. Production uses timers on the shared pool; tests use ManualClock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // `work` runs at most once, on a thread of the scheduler's choosing, unless cancelled first.
    virtual Cancellation schedule(std::chrono::nanoseconds delay, std::function<void()> work) = 0;

    static std::shared_ptr<Scheduler> system();
};

// Timers on the shared thread pool.
class AsioScheduler final : public Scheduler {
public:
    Cancellation schedule(std::chrono::nanoseconds delay, std::function<void()> work) override;
};

}  // namespace quorlane
