#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace quorlane {

// The bookkeeping of a source shared by subscribers, such as an event tap or a timer: the first
// subscriber starts it and the last one to leave stops it. Starting and stopping run outside the
// lock, so they may call back into the owner; subscribers that arrive or leave meanwhile wait, so
// each start or stop looks atomic to them. The owner keeps its subscriber list under this
// object's lock: the add and remove steps run under it, and withLock reads under it.
class SharedSourceLifecycle {
public:
    // Adds a subscriber with `add` (under the lock). When the source is not running, starts it
    // with `startSource` (outside the lock), which answers whether it now runs; when it does not,
    // `remove` takes the subscriber back out (under the lock). Answers whether the subscriber is in.
    bool subscribe(const std::function<void()>& add, const std::function<bool()>& startSource,
                   const std::function<void()>& remove);
    // Removes a subscriber with `remove` (under the lock), which answers whether any are left.
    // When none are and the source runs, stops it with `stopSource` (outside the lock). Answers
    // whether this call stopped the source.
    bool unsubscribe(const std::function<bool()>& remove, const std::function<void()>& stopSource);

    bool isSourceRunning() const;

    template <class Read>
    auto withLock(Read&& read) const {
        std::lock_guard lock(mutex_);
        return read();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable transitionEnded_;
    bool running_ = false;
    // True while the source is started or stopped outside the lock.
    bool transitioning_ = false;
};

// One subscription's idle / starting / started state against a shared source whose registration
// may take a while (it may start the source): a stop that arrives while a start is registering
// wins, and the start undoes its registration. A start waits for a start already under way;
// starting a started subscription registers again (the owner replaces its entry).
class SubscriptionLifecycle {
public:
    // Registers with `registerWith`, which answers whether it took. Answers whether the
    // subscription is now started; when a stop overtook the registration, `unregister` undoes it.
    bool start(const std::function<bool()>& registerWith, const std::function<void()>& unregister);
    // A started subscription unregisters with `unregister` (outside the lock); a starting one is
    // told to give up; an idle one does nothing.
    void stop(const std::function<void()>& unregister);

private:
    enum class State { idle, starting, started };

    std::mutex mutex_;
    std::condition_variable stateChanged_;
    State state_ = State::idle;
    bool cancelRequested_ = false;
};

}  // namespace quorlane
