/*
 * Shares one event source among many subscriptions. A subscription's start and stop become list
 * changes made under the lifecycle's lock, and the source's handler leads to dispatch, which works
 * on a snapshot of that list. Because handlers run after the lock is released, a second lock
 * tracks running dispatches, and unregistering waits on it.
 */
#include "input/InputEventHub.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

std::atomic<std::uint64_t> nextSubscriptionId{1};

}  // namespace

class InputEventHub::Subscription final : public EventTapping {
public:
    Subscription(std::weak_ptr<InputEventHub> hub, EventKinds events)
        : hub_(std::move(hub)), events_(events), id_(nextSubscriptionId.fetch_add(1)) {}
    // Dropping the last reference to a subscription also unregisters it.
    ~Subscription() override { stop(); }

    bool start(Handler handler) override {
        auto hub = hub_.lock();
        if (!hub) return false;
        return lifecycle_.start([&] { return hub->registerSubscriber(id_, events_, std::move(handler)); },
                                [&] { hub->unregisterSubscriber(id_); });
    }

    void stop() override {
        lifecycle_.stop([&] {
            if (auto hub = hub_.lock()) hub->unregisterSubscriber(id_);
        });
    }

private:
    const std::weak_ptr<InputEventHub> hub_;
    const EventKinds events_;
    const std::uint64_t id_;
    SubscriptionLifecycle lifecycle_;
};

std::shared_ptr<InputEventHub> InputEventHub::create(std::shared_ptr<EventTapping> source) {
    return std::make_shared<InputEventHub>(Passkey{}, std::move(source));
}

// The list starts empty rather than null, so it can be dereferenced without a check.
InputEventHub::InputEventHub(Passkey, std::shared_ptr<EventTapping> source)
    : source_(std::move(source)), subscribers_(std::make_shared<const SubscriberList>()) {}

InputEventHub::~InputEventHub() {
    // No registration can be under way: each one holds a reference to the hub.
    if (lifecycle_.isSourceRunning() && source_) source_->stop();
}

std::shared_ptr<EventTapping> InputEventHub::subscription(EventKinds events) {
    return std::make_shared<Subscription>(weak_from_this(), events);
}

std::size_t InputEventHub::subscriberCount() const {
    return lifecycle_.withLock([&] { return subscribers_->size(); });
}

bool InputEventHub::isSourceRunning() const { return lifecycle_.isSourceRunning(); }

void InputEventHub::removeSubscriberLocked(std::uint64_t id) {
    // An unknown id leaves the current list in place and saves the copy.
    if (std::none_of(subscribers_->begin(), subscribers_->end(), [&](const auto& s) { return s.id == id; })) return;
    auto remaining = std::make_shared<SubscriberList>(*subscribers_);
    std::erase_if(*remaining, [&](const auto& s) { return s.id == id; });
    subscribers_ = std::move(remaining);
}

bool InputEventHub::registerSubscriber(std::uint64_t id, EventKinds kinds, EventTapping::Handler handler) {
    const auto add = [&] {
        auto updated = std::make_shared<SubscriberList>(*subscribers_);
        auto existing = std::find_if(updated->begin(), updated->end(), [&](const auto& s) { return s.id == id; });
        // Replacing the entry in place keeps the subscriber's position in the delivery order.
        if (existing != updated->end()) {
            existing->kinds = kinds;
            existing->handler = std::move(handler);
        } else {
            updated->push_back(Subscriber{id, kinds, std::move(handler)});
        }
        subscribers_ = std::move(updated);
    };
    const auto startSource = [&] {
        // The weak reference avoids a cycle in which the hub owns the source and the source's
        // handler owns the hub.
        const bool started = source_ && source_->start([weak = weak_from_this()](const InputEvent& event) {
            if (auto hub = weak.lock()) hub->dispatch(event);
        });
        if (started) Log::input().info("shared input event hub started");
        return started;
    };
    const bool subscribed = lifecycle_.subscribe(add, startSource, [&] { removeSubscriberLocked(id); });
    if (!subscribed) Log::input().error("shared input event hub failed to start");
    return subscribed;
}

void InputEventHub::unregisterSubscriber(std::uint64_t id) {
    const auto remove = [&] {
        removeSubscriberLocked(id);
        return !subscribers_->empty();
    };
    const bool stopped = lifecycle_.unsubscribe(remove, [&] {
        if (source_) source_->stop();
    });
    // Must wait outside the lifecycle's lock: dispatch takes that lock while holding dispatching_,
    // so waiting under it could deadlock.
    awaitDispatchesInFlight();
    if (stopped) Log::input().info("shared input event hub stopped (no subscribers)");
}

void InputEventHub::awaitDispatchesInFlight() const {
    // A handler that stops a subscription is inside dispatch, which already holds the lock shared;
    // waiting here would be waiting for itself. The pass under way keeps its snapshot, so it may
    // still call a handler just removed.
    if (dispatchThread_.load() == std::this_thread::get_id()) return;
    std::unique_lock wait(dispatching_);
}

void InputEventHub::dispatch(const InputEvent& event) const {
    // Taken before the list is read: a stop that swaps the list after this point waits for us.
    std::shared_lock running(dispatching_);
    const auto subscribers = lifecycle_.withLock([&] { return subscribers_; });
    struct DispatchingThread {
        std::atomic<std::thread::id>& slot;
        explicit DispatchingThread(std::atomic<std::thread::id>& s) : slot(s) { slot.store(std::this_thread::get_id()); }
        // The marker is declared last and so destroyed first: the thread id is cleared before the
        // shared lock is released.
        ~DispatchingThread() { slot.store(std::thread::id{}); }
    } marker(dispatchThread_);
    const EventKinds kind = event.kind();
    // An interruption has an empty kind and goes to everyone. For a subscriber with keyboard (5),
    // a keys event (4) passes because 5 & 4 is 4; a mouse event (2) gives 0 and is skipped.
    for (const auto& subscriber : *subscribers)
        if (kind.isEmpty() || subscriber.kinds.contains(kind)) subscriber.handler(event);
}

}  // namespace quorlane
