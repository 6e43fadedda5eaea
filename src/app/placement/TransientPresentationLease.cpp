/*
 * Runs a delayed action in two hops: the scheduler's timer fires, then posts to the main thread,
 * where the generation captured at scheduling is compared with the current one.
 */
#include "app/placement/TransientPresentationLease.hpp"

#include "base/Clamp.hpp"

namespace quorlane {

TransientPresentationLease::TransientPresentationLease(std::shared_ptr<Scheduler> scheduler,
                                                       std::shared_ptr<MainThread> mainThread)
    : scheduler_(std::move(scheduler)), mainThread_(std::move(mainThread)), state_(std::make_shared<State>()) {}

TransientPresentationLease::~TransientPresentationLease() { cancel(); }

void TransientPresentationLease::cancel() {
    // Cancelling the timer cannot take back an action already posted to the main thread; the new
    // generation makes that one return without running.
    ++state_->generation;
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
}

void TransientPresentationLease::schedule(std::chrono::duration<double> delay, std::function<void()> action) {
    cancel();
    const std::uint64_t generation = state_->generation;
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<MainThread> weakMain = mainThread_;
    state_->timer = scheduler_->schedule(clampedDuration(delay), [weakState, weakMain, generation, action = std::move(action)] {
        const auto mainThread = weakMain.lock();
        if (!mainThread) return;
        mainThread->post([weakState, generation, action] {
            const auto state = weakState.lock();
            if (!state || state->generation != generation) return;
            // Cleared before the action runs, so the action sees nothing pending and may schedule
            // again without its new timer being wiped.
            state->timer.reset();
            action();
        });
    });
}

}  // namespace quorlane
