/*
 * Keeps one libpulse context on a threaded main loop and lets other threads wait on it for a
 * bounded time. connect() starts an attempt, onStateChanged() judges its outcome, and a failure
 * leads through scheduleReconnect() back to connect(). The main-loop lock covers the context, the
 * timer, the back-off and the listeners, while readyMutex_ covers the ready flag and the attempt
 * counters that waiting threads read. Where both are held, the main-loop lock is taken first.
 * perform() sends one request over this connection and blocks its caller until the reply or the
 * time-out.
 */
#include "platform/pulse/PulseContext.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

constexpr std::chrono::milliseconds connectionGrace{250};

// Shared by the thread blocked in perform() and the completion that runs on the loop thread. It is
// held by shared_ptr, so a copy of the completion that outlives the call still points at a live
// object.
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

// The first attempt is prepared under the lock before the loop thread exists, and makes progress
// once that thread runs. If no loop could be created, loop_ stays null and the waiting methods
// answer false.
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
    // Stopping joins the loop thread, so it comes first and without the lock held; afterwards no
    // callback can run beside the clean-up below.
    pa_threaded_mainloop_stop(loop_);
    if (reconnectTimer_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(reconnectTimer_);
    dropContext();
    pa_threaded_mainloop_free(loop_);
}

// The loop's own thread may not take this lock, and its callbacks already run with it held, so
// there locked_ is false and the destructor unlocks nothing. The initialiser of locked_ reads
// loop_, which must therefore stay declared before it.
PulseContext::Lock::Lock(PulseContext& owner)
    : loop_(owner.loop_), locked_(loop_ != nullptr && !pa_threaded_mainloop_in_thread(loop_)) {
    if (locked_) pa_threaded_mainloop_lock(loop_);
}

PulseContext::Lock::~Lock() {
    if (locked_) pa_threaded_mainloop_unlock(loop_);
}

bool PulseContext::inLoopThread() const { return loop_ != nullptr && pa_threaded_mainloop_in_thread(loop_); }

void PulseContext::connect() {
    {
        std::lock_guard lock(readyMutex_);
        // attempts_ rises when an attempt starts, failedAttempts_ when it fails or its ready
        // connection is lost. The two are equal exactly when the latest attempt is over, and the
        // waiting methods rely on that.
        ++attempts_;
        attemptEnded_ = false;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quorlane");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.kezo.quorlane");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Quorlane", properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) {
        {
            std::lock_guard lock(readyMutex_);
            ++failedAttempts_;
            attemptEnded_ = true;
        }
        readyChanged_.notify_all();
        scheduleReconnect();
        return;
    }
    pa_context_set_state_callback(
        context_, [](pa_context* context, void* user) { static_cast<PulseContext*>(user)->onStateChanged(context); },
        this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
            static_cast<PulseContext*>(user)->notify(type, index);
        },
        this);
    // No NOFAIL: libpulse would then wait for the server on D-Bus, which a server started
    // without it never answers. Our own back-off finds it instead.
    // The state callback may already have reported the failure; the retry is scheduled once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) onStateChanged(context_);
}

void PulseContext::dropContext() {
    if (context_ == nullptr) return;
    // Disconnecting a live context reports a terminated state. With the callbacks removed first,
    // that report cannot reach onStateChanged() and schedule a reconnect.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseContext::onStateChanged(pa_context* context) {
    // A report from a context that is no longer the current one must not change the state of its
    // successor.
    if (context != context_) return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD |
                                                              PA_SUBSCRIPTION_MASK_SINK_INPUT);
        // A subscription belongs to its context, so it is requested again after each connect.
        // Nobody waits for the answer, and dropping the reference does not cancel the request.
        if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(operation);
        backoff_ = firstBackoff;
        {
            std::lock_guard lock(readyMutex_);
            ready_ = true;
        }
        readyChanged_.notify_all();
        if (announced_ == Announced::lost) Log::audio().info("reconnected to the sound server");
        else if (announced_ == Announced::unavailable) Log::audio().info("connected to the sound server");
        announced_ = Announced::connected;
        notifyConnection(true);
        // Also the first time: whoever started before the server came is told it is there now.
        notify(static_cast<pa_subscription_event_type_t>(PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_CHANGE),
               reconnectIndex);
        return;
    }
    // The states between connecting and ready count as good and need no action; a failed or
    // terminated context goes on to the retry below.
    if (PA_CONTEXT_IS_GOOD(state)) return;
    {
        std::lock_guard lock(readyMutex_);
        ready_ = false;
        // Counted once per attempt, though its failure may be reported twice.
        if (!attemptEnded_) ++failedAttempts_;
        attemptEnded_ = true;
    }
    readyChanged_.notify_all();
    const char* why = pa_strerror(pa_context_errno(context));
    if (announced_ == Announced::connected) {
        Log::audio().warn("sound server connection lost: {}", why);
        announced_ = Announced::lost;
    } else if (announced_ == Announced::nothing) {
        Log::audio().warn("no sound server ({}); trying again every few seconds", why);
        announced_ = Announced::unavailable;
    }
    notifyConnection(false);
    scheduleReconnect();
}

// Takes the current delay and doubles it for the next failure: 100, 200, 400, 800, 1600, 3200,
// then 5000 ms, as 6400 is capped. Reaching the ready state sets it back to 100. A pending timer
// makes a second call do nothing, so a failure reported twice neither adds an attempt nor doubles
// the delay again.
void PulseContext::scheduleReconnect() {
    if (reconnectTimer_ != nullptr) return;
    const auto delay = backoff_;
    backoff_ = std::min(backoff_ * 2, maximumBackoff);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    reconnectTimer_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* user) {
            auto* self = static_cast<PulseContext*>(user);
            a->time_free(event);
            self->reconnectTimer_ = nullptr;
            // The old context is let go here, outside its own callbacks.
            self->dropContext();
            self->connect();
        },
        this);
}

// Acts only when a timer is pending, which means the last attempt has ended; one still under way
// is left to finish. The back-off is not reset, so repeated calls without a server still lengthen
// the delay of the automatic retries.
void PulseContext::attemptNow() {
    if (loop_ == nullptr) return;
    Lock lock(*this);
    if (reconnectTimer_ != nullptr && !isReady()) {
        pa_threaded_mainloop_get_api(loop_)->time_free(reconnectTimer_);
        reconnectTimer_ = nullptr;
        dropContext();
        connect();
    }
}

bool PulseContext::knownAbsent() {
    std::lock_guard lock(readyMutex_);
    return !ready_ && failedAttempts_ > 0;
}

bool PulseContext::absentWhenAsked(std::chrono::milliseconds timeout) {
    if (!knownAbsent()) return false;
    if (loop_ == nullptr || inLoopThread()) return true;
    attemptNow();
    std::unique_lock lock(readyMutex_);
    // Read after attemptNow(), so it names the attempt just made or the one under way. With 3
    // attempts and 3 failures before the call, the new attempt is number 4, and only a fourth
    // failure proves the server absent.
    const std::uint64_t attempt = attempts_;
    readyChanged_.wait_for(lock, timeout, [&] { return ready_ || failedAttempts_ >= attempt; });
    return !ready_ && failedAttempts_ >= attempt;
}

bool PulseContext::connectNow(std::chrono::milliseconds timeout) {
    if (loop_ == nullptr || inLoopThread()) return false;
    attemptNow();
    std::unique_lock lock(readyMutex_);
    // The attempt made now, or the one already under way.
    const std::uint64_t attempt = attempts_;
    // A failure ends the wait early as well, so ready_ is checked again to tell the two outcomes
    // apart.
    return readyChanged_.wait_for(lock, timeout, [&] { return ready_ || failedAttempts_ >= attempt; }) && ready_;
}

bool PulseContext::isReady() {
    std::lock_guard lock(readyMutex_);
    return ready_;
}

std::uint64_t PulseContext::connectionAttempts() {
    std::lock_guard lock(readyMutex_);
    return attempts_;
}

bool PulseContext::waitReady(std::chrono::milliseconds timeout) {
    if (loop_ == nullptr) return false;
    std::unique_lock lock(readyMutex_);
    return readyChanged_.wait_for(lock, timeout, [this] { return ready_; });
}

pa_context* PulseContext::readyContext() {
    // Asks the context itself rather than ready_, which is why the caller needs the main-loop lock
    // and not readyMutex_.
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return nullptr;
    return context_;
}

bool PulseContext::perform(const std::function<pa_operation*(pa_context*, std::function<void()> finished)>& start,
                           std::chrono::milliseconds timeout) {
    if (loop_ == nullptr || inLoopThread()) return false;
    // Set before the wait for the connection, so both waits share one budget: of 2000 ms, 200
    // spent on connecting leave 1800 for the reply.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without a server a query fails fast: callers on the main thread (the diagnostics) must not
    // stall for the whole time-out on every refresh.
    if (!waitReady(std::min(timeout, connectionGrace))) return false;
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
        // The main-loop lock is free during this wait, or the loop thread could not deliver the
        // reply. This mutex is released before the loop is locked again, because finish() takes
        // them in the opposite order.
        std::unique_lock lock(waiter->mutex);
        done = waiter->changed.wait_until(lock, deadline, [&] { return waiter->done; });
    }
    Lock lock(*this);
    // The reply may have arrived between the time-out and taking the lock. With the loop locked no
    // further callback can run, so this answer is final.
    if (!done) {
        std::lock_guard check(waiter->mutex);
        done = waiter->done;
    }
    // A cancelled operation no longer calls its callback, so callers may let it write into their
    // own local variables.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

// pa_threaded_mainloop_wait() releases the lock while it sleeps and wakes on any signal, so the
// loop looks at the stream state and the time-out again after each wake-up. The timer supplies the
// signal when the stream itself stays silent.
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
    // The timer points at wake on this stack frame and has to be gone before the function returns.
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return ready;
}

PulseContext::ListenerID PulseContext::addListener(Listener listener) {
    Lock lock(*this);
    // Both kinds of listener draw from this counter, so an ID is unique across the two maps, and 0
    // is not handed out.
    const ListenerID id = ++nextListener_;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void PulseContext::removeListener(ListenerID id) {
    Lock lock(*this);
    listeners_.erase(id);
}

PulseContext::ListenerID PulseContext::addConnectionListener(ConnectionListener listener) {
    Lock lock(*this);
    const ListenerID id = ++nextListener_;
    connectionListeners_.emplace(id, std::move(listener));
    return id;
}

void PulseContext::removeConnectionListener(ListenerID id) {
    Lock lock(*this);
    connectionListeners_.erase(id);
}

void PulseContext::notifyConnection(bool ready) {
    // told_ starts empty and equals neither value, so the first outcome is passed on even when it
    // is a failure. Later failed retries are dropped here until the connection becomes ready.
    if (told_ == ready) return;
    told_ = ready;
    const auto listeners = connectionListeners_;
    for (const auto& [id, listener] : listeners)
        if (connectionListeners_.contains(id)) listener(ready);
}

void PulseContext::notify(pa_subscription_event_type_t type, std::uint32_t index) {
    // Copied, so a listener may remove itself.
    const auto listeners = listeners_;
    // The second look-up skips a listener that an earlier one removed during this same round.
    for (const auto& [id, listener] : listeners)
        if (listeners_.contains(id)) listener(type, index);
}

}  // namespace quorlane
