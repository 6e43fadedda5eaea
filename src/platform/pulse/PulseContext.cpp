#include "platform/pulse/PulseContext.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

constexpr std::chrono::milliseconds pulseMaximumBackoff{5000};

struct PulseWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
    }
};

}  // namespace

PulseContext& PulseContext::shared() {
    // Never destroyed: callers on other threads may still use it while the process exits.
    static PulseContext* instance = new PulseContext();
    return *instance;
}

PulseContext::PulseContext() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_set_name(loop_, "q.pulse");
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) Log::audio().error("PulseAudio main loop did not start");
}

PulseContext::~PulseContext() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

PulseContext::Lock::Lock(PulseContext& owner)
    : loop_(owner.loop_), locked_(loop_ != nullptr && !pa_threaded_mainloop_in_thread(loop_)) {
    if (locked_) pa_threaded_mainloop_lock(loop_);
}

PulseContext::Lock::~Lock() {
    if (locked_) pa_threaded_mainloop_unlock(loop_);
}

bool PulseContext::inLoopThread() const { return loop_ != nullptr && pa_threaded_mainloop_in_thread(loop_); }

void PulseContext::connect() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quorlane");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.kezo.quorlane");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Quorlane", properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) return;
    pa_context_set_state_callback(
        context_, [](pa_context* context, void* user) { static_cast<PulseContext*>(user)->onStateChanged(context); },
        this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
            static_cast<PulseContext*>(user)->notify(type, index);
        },
        this);
    // NOFAIL: with no server yet, wait for one to appear rather than failing.
    if (pa_context_connect(context_, nullptr, static_cast<pa_context_flags_t>(PA_CONTEXT_NOAUTOSPAWN | PA_CONTEXT_NOFAIL),
                           nullptr) < 0)
        scheduleReconnect();
}

void PulseContext::onStateChanged(pa_context* context) {
    if (context != context_) return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD |
                                                              PA_SUBSCRIPTION_MASK_SINK_INPUT);
        if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(operation);
        backoff_ = std::chrono::milliseconds(100);
        {
            std::lock_guard lock(readyMutex_);
            ready_ = true;
        }
        readyChanged_.notify_all();
        if (wasReady_) {
            Log::audio().info("reconnected to the sound server");
            notify(static_cast<pa_subscription_event_type_t>(PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_CHANGE),
                   reconnectIndex);
        }
        wasReady_ = true;
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state)) return;
    {
        std::lock_guard lock(readyMutex_);
        ready_ = false;
    }
    Log::audio().info("sound server connection lost: {}", pa_strerror(pa_context_errno(context)));
    scheduleReconnect();
}

void PulseContext::scheduleReconnect() {
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    const auto delay = backoff_;
    backoff_ = std::min(backoff_ * 2, pulseMaximumBackoff);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* user) {
            a->time_free(event);
            auto* self = static_cast<PulseContext*>(user);
            if (self->context_ == nullptr) self->connect();
        },
        this);
}

bool PulseContext::waitReady(std::chrono::milliseconds timeout) {
    if (loop_ == nullptr) return false;
    std::unique_lock lock(readyMutex_);
    return readyChanged_.wait_for(lock, timeout, [this] { return ready_; });
}

pa_context* PulseContext::readyContext() {
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return nullptr;
    return context_;
}

bool PulseContext::perform(const std::function<pa_operation*(pa_context*, std::function<void()> finished)>& start,
                           std::chrono::milliseconds timeout) {
    if (loop_ == nullptr || inLoopThread()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!waitReady(timeout)) return false;
    auto waiter = std::make_shared<PulseWaiter>();
    pa_operation* operation = nullptr;
    {
        Lock lock(*this);
        pa_context* context = readyContext();
        if (context == nullptr) return false;
        operation = start(context, [waiter] { waiter->finish(); });
        if (operation == nullptr) return false;
    }
    bool done = false;
    {
        std::unique_lock lock(waiter->mutex);
        done = waiter->changed.wait_until(lock, deadline, [&] { return waiter->done; });
    }
    Lock lock(*this);
    if (!done) {
        std::lock_guard check(waiter->mutex);
        done = waiter->done;
    }
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseContext::waitForStream(pa_stream* stream, std::chrono::milliseconds timeout) {
    pa_context* context = readyContext();
    if (context == nullptr || stream == nullptr) return false;
    struct Wake {
        pa_threaded_mainloop* loop;
        bool timedOut = false;
    } wake{loop_};
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
            auto* w = static_cast<Wake*>(user);
            w->timedOut = true;
            pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wake);
    bool ready = false;
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            ready = true;
            break;
        }
        if (!PA_STREAM_IS_GOOD(state) || wake.timedOut) break;
        pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return ready;
}

PulseContext::ListenerID PulseContext::addListener(Listener listener) {
    Lock lock(*this);
    const ListenerID id = ++nextListener_;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void PulseContext::removeListener(ListenerID id) {
    Lock lock(*this);
    listeners_.erase(id);
}

void PulseContext::notify(pa_subscription_event_type_t type, std::uint32_t index) {
    // Copied, so a listener may remove itself.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listeners_.contains(id)) listener(type, index);
}

}  // namespace quorlane
