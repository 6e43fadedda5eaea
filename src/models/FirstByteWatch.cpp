/*
 * Stops a token when no first byte arrives in time; the timer callback and arrived() settle under
 * one mutex which came first.
 */
#include "models/FirstByteWatch.hpp"

#include <cmath>

namespace quorlane {

// state_ is declared before either_, so it already exists when either_ takes its token.
FirstByteWatch::FirstByteWatch(std::chrono::duration<double> limit, const std::stop_token& outer,
                               const std::shared_ptr<Scheduler>& scheduler)
    : limit_(limit), either_(outer, state_->missed.get_token()) {
    if (!scheduler || !std::isfinite(limit.count()) || limit.count() <= 0) return;
    // The callback holds its own reference to the state, so it does not depend on the watch's
    // lifetime.
    timer_ = scheduler->schedule(std::chrono::duration_cast<std::chrono::nanoseconds>(limit), [state = state_] {
        std::lock_guard lock(state->mutex);
        if (!state->arrived) state->missed.request_stop();
    });
}

FirstByteWatch::~FirstByteWatch() { timer_.cancel(); }

void FirstByteWatch::arrived() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->arrived) return;
        state_->arrived = true;
    }
    // Runs after the lock is released, since the callback takes the same mutex.
    timer_.cancel();
}

}  // namespace quorlane
