#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <atomic>
#include <vector>

#include "base/SubscriptionLifecycle.hpp"
#include "input/EventKinds.hpp"
#include "input/EventTapping.hpp"
#include "input/InputEvent.hpp"

namespace quorlane {

// The one fan-out of the desktop's event tap. Features take filtered subscriptions; the source
// starts with the first started subscription and stops when the last one stops. Events reach the
// handlers on the source's thread, in the order the subscriptions were first started; each
// handler gets only the kinds it asked for, and every handler gets inputInterrupted.
class InputEventHub final : public std::enable_shared_from_this<InputEventHub> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static std::shared_ptr<InputEventHub> create(std::shared_ptr<EventTapping> source);

    InputEventHub(Passkey, std::shared_ptr<EventTapping> source);
    // Stops the source when it runs.
    ~InputEventHub();
    InputEventHub(const InputEventHub&) = delete;
    InputEventHub& operator=(const InputEventHub&) = delete;

    // A new, idle subscription for these kinds; nothing is registered until its start. It does
    // not keep the hub alive: once the hub is gone, its start answers false.
    std::shared_ptr<EventTapping> subscription(EventKinds events);

    std::size_t subscriberCount() const;
    bool isSourceRunning() const;

private:
    class Subscription;
    struct Subscriber {
        std::uint64_t id;
        EventKinds kinds;
        EventTapping::Handler handler;
    };
    using SubscriberList = std::vector<Subscriber>;

    bool registerSubscriber(std::uint64_t id, EventKinds kinds, EventTapping::Handler handler);
    void unregisterSubscriber(std::uint64_t id);
    // Under the lifecycle's lock.
    void removeSubscriberLocked(std::uint64_t id);
    void dispatch(const InputEvent& event) const;
    // Waits until no dispatch that may still hold a removed handler is running, so a stopped
    // subscription's handler is never called after its stop returns (unless the stop comes from
    // a handler on the dispatching thread itself).
    void awaitDispatchesInFlight() const;

    const std::shared_ptr<EventTapping> source_;
    // Its lock guards subscribers_.
    SharedSourceLifecycle lifecycle_;
    // Replaced, never changed in place: dispatch takes the current list under the lock and calls
    // the handlers after releasing it, without copying them.
    std::shared_ptr<const SubscriberList> subscribers_;
    // Held shared while handlers run; taken exclusively to wait for them.
    mutable std::shared_mutex dispatching_;
    mutable std::atomic<std::thread::id> dispatchThread_{};
};

}  // namespace quorlane
