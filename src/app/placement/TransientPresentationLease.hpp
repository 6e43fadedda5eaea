#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Cancellation.hpp"
#include "base/MainThread.hpp"
#include "base/Scheduler.hpp"

namespace quorlane {

// A one-shot timer for transient presentations (hiding a notice, fading an overlay): only the
// newest scheduled action may run. Every schedule and every cancel moves the generation on; an
// action whose generation is no longer current, or whose lease is gone, does nothing. Used on the
// main thread; actions run there.
class TransientPresentationLease {
public:
    TransientPresentationLease(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<MainThread> mainThread);
    // Whatever is pending never runs.
    ~TransientPresentationLease();
    TransientPresentationLease(const TransientPresentationLease&) = delete;
    TransientPresentationLease& operator=(const TransientPresentationLease&) = delete;

    // Replaces whatever was scheduled.
    void schedule(std::chrono::duration<double> delay, std::function<void()> action);
    void cancel();

    std::uint64_t generation() const { return state_->generation; }
    bool isPending() const { return state_->timer.has_value(); }

private:
    struct State {
        std::uint64_t generation = 0;
        std::optional<Cancellation> timer;
    };

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<MainThread> mainThread_;
    std::shared_ptr<State> state_;
};

}  // namespace quorlane
