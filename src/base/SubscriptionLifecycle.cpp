/*
 * Both classes follow one pattern: they change state under the mutex, release it for the owner's
 * callback, then lock again to record the outcome and wake waiters.
 */
#include "base/SubscriptionLifecycle.hpp"

namespace quorlane {

bool SharedSourceLifecycle::subscribe(const std::function<void()>& add, const std::function<bool()>& startSource,
                                      const std::function<void()>& remove) {
    std::unique_lock lock(mutex_);
    transitionEnded_.wait(lock, [&] { return !transitioning_; });
    add();
    if (running_) return true;

    transitioning_ = true;
    lock.unlock();
    const bool started = startSource();
    lock.lock();
    transitioning_ = false;
    running_ = started;
    // Runs before the lock is released, so no reader sees a subscriber whose source failed to
    // start.
    if (!started) remove();
    lock.unlock();
    // After a failed start, the next waiting subscriber finds running_ false and tries to start
    // the source itself.
    transitionEnded_.notify_all();
    return started;
}

bool SharedSourceLifecycle::unsubscribe(const std::function<bool()>& remove, const std::function<void()>& stopSource) {
    std::unique_lock lock(mutex_);
    transitionEnded_.wait(lock, [&] { return !transitioning_; });
    const bool anyLeft = remove();
    if (anyLeft || !running_) return false;

    running_ = false;
    transitioning_ = true;
    lock.unlock();
    stopSource();
    lock.lock();
    transitioning_ = false;
    lock.unlock();
    transitionEnded_.notify_all();
    return true;
}

bool SharedSourceLifecycle::isSourceRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool SubscriptionLifecycle::start(const std::function<bool()>& registerWith, const std::function<void()>& unregister) {
    {
        std::unique_lock lock(mutex_);
        stateChanged_.wait(lock, [&] { return state_ != State::starting; });
        state_ = State::starting;
        // Clears a request left by an earlier cancelled start, which would otherwise undo this
        // one.
        cancelRequested_ = false;
    }
    const bool registered = registerWith();
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        kept = registered && !cancelRequested_;
        state_ = kept ? State::started : State::idle;
    }
    stateChanged_.notify_all();
    // A stop that arrived while registering wins: undo the registration.
    if (registered && !kept) unregister();
    return kept;
}

void SubscriptionLifecycle::stop(const std::function<void()>& unregister) {
    std::unique_lock lock(mutex_);
    switch (state_) {
        case State::idle: return;
        // Returns without waiting; start() sees the flag once registerWith returns and unregisters
        // on its own thread.
        case State::starting: cancelRequested_ = true; return;
        case State::started:
            // Set before unlocking, so a second stop finds idle and does not unregister twice.
            state_ = State::idle;
            lock.unlock();
            unregister();
            return;
    }
}

}  // namespace quorlane
