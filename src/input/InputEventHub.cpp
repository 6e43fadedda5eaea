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
    ~Subscription() override { stop(); }

    bool start(Handler handler) override {
        auto hub = hub_.lock();
        if (!hub) return false;
        {
            std::unique_lock lock(mutex_);
            stateChanged_.wait(lock, [&] { return state_ != State::starting; });
            state_ = State::starting;
            cancelRequested_ = false;
        }
        const bool registered = hub->registerSubscriber(id_, events_, std::move(handler));
        bool kept = false;
        {
            std::lock_guard lock(mutex_);
            kept = registered && !cancelRequested_;
            state_ = kept ? State::started : State::idle;
        }
        stateChanged_.notify_all();
        // A stop that arrived while registering wins: undo the registration.
        if (registered && !kept) hub->unregisterSubscriber(id_);
        return kept;
    }

    void stop() override {
        std::unique_lock lock(mutex_);
        switch (state_) {
            case State::idle: return;
            case State::starting: cancelRequested_ = true; return;
            case State::started:
                state_ = State::idle;
                lock.unlock();
                if (auto hub = hub_.lock()) hub->unregisterSubscriber(id_);
                return;
        }
    }

private:
    enum class State { starting, idle, started };

    const std::weak_ptr<InputEventHub> hub_;
    const EventKinds events_;
    const std::uint64_t id_;
    std::mutex mutex_;
    std::condition_variable stateChanged_;
    State state_ = State::idle;
    bool cancelRequested_ = false;
};

std::shared_ptr<InputEventHub> InputEventHub::create(std::shared_ptr<EventTapping> source) {
    return std::make_shared<InputEventHub>(Passkey{}, std::move(source));
}

InputEventHub::InputEventHub(Passkey, std::shared_ptr<EventTapping> source)
    : source_(std::move(source)), subscribers_(std::make_shared<const SubscriberList>()) {}

InputEventHub::~InputEventHub() {
    // No registration can be under way: each one holds a reference to the hub.
    if (sourceRunning_ && source_) source_->stop();
}

std::shared_ptr<EventTapping> InputEventHub::subscription(EventKinds events) {
    return std::make_shared<Subscription>(weak_from_this(), events);
}

std::size_t InputEventHub::subscriberCount() const {
    std::lock_guard lock(mutex_);
    return subscribers_->size();
}

bool InputEventHub::isSourceRunning() const {
    std::lock_guard lock(mutex_);
    return sourceRunning_;
}

bool InputEventHub::registerSubscriber(std::uint64_t id, EventKinds kinds, EventTapping::Handler handler) {
    std::unique_lock lock(mutex_);
    transitionEnded_.wait(lock, [&] { return !sourceStarting_; });
    auto updated = std::make_shared<SubscriberList>(*subscribers_);
    auto existing = std::find_if(updated->begin(), updated->end(), [&](const auto& s) { return s.id == id; });
    if (existing != updated->end()) {
        existing->kinds = kinds;
        existing->handler = std::move(handler);
    } else {
        updated->push_back(Subscriber{id, kinds, std::move(handler)});
    }
    subscribers_ = std::move(updated);
    if (sourceRunning_) return true;

    sourceStarting_ = true;
    lock.unlock();
    const bool started = source_ && source_->start([weak = weak_from_this()](const InputEvent& event) {
        if (auto hub = weak.lock()) hub->dispatch(event);
    });
    lock.lock();
    sourceStarting_ = false;
    sourceRunning_ = started;
    if (!started) {
        auto remaining = std::make_shared<SubscriberList>(*subscribers_);
        std::erase_if(*remaining, [&](const auto& s) { return s.id == id; });
        subscribers_ = std::move(remaining);
    }
    lock.unlock();
    transitionEnded_.notify_all();
    if (started)
        Log::input().info("shared input event hub started");
    else
        Log::input().error("shared input event hub failed to start");
    return started;
}

void InputEventHub::unregisterSubscriber(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    transitionEnded_.wait(lock, [&] { return !sourceStarting_; });
    if (std::any_of(subscribers_->begin(), subscribers_->end(), [&](const auto& s) { return s.id == id; })) {
        auto remaining = std::make_shared<SubscriberList>(*subscribers_);
        std::erase_if(*remaining, [&](const auto& s) { return s.id == id; });
        subscribers_ = std::move(remaining);
    }
    if (!sourceRunning_ || !subscribers_->empty()) {
        lock.unlock();
        awaitDispatchesInFlight();
        return;
    }

    sourceRunning_ = false;
    sourceStarting_ = true;
    lock.unlock();
    if (source_) source_->stop();
    lock.lock();
    sourceStarting_ = false;
    lock.unlock();
    transitionEnded_.notify_all();
    awaitDispatchesInFlight();
    Log::input().info("shared input event hub stopped (no subscribers)");
}

void InputEventHub::awaitDispatchesInFlight() const {
    if (dispatchThread_.load() == std::this_thread::get_id()) return;
    std::unique_lock wait(dispatching_);
}

void InputEventHub::dispatch(const InputEvent& event) const {
    // Taken before the list is read: a stop that swaps the list after this point waits for us.
    std::shared_lock running(dispatching_);
    std::shared_ptr<const SubscriberList> subscribers;
    {
        std::lock_guard lock(mutex_);
        subscribers = subscribers_;
    }
    struct DispatchingThread {
        std::atomic<std::thread::id>& slot;
        explicit DispatchingThread(std::atomic<std::thread::id>& s) : slot(s) { slot.store(std::this_thread::get_id()); }
        ~DispatchingThread() { slot.store(std::thread::id{}); }
    } marker(dispatchThread_);
    const EventKinds kind = event.kind();
    for (const auto& subscriber : *subscribers)
        if (kind.isEmpty() || subscriber.kinds.contains(kind)) subscriber.handler(event);
}

}  // namespace quorlane
