#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorlane {

// The process's one connection to the sound server (PulseAudio, or PipeWire's pulse service):
// a context on a threaded main loop that reconnects with back-off when the server goes away.
// Every query waits at most its time-out. Subscription listeners run on the main-loop thread
// with the loop locked, so they must not wait for the server themselves.
class PulseContext {
public:
    using Listener = std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;
    using ListenerID = std::uint64_t;

    static constexpr std::chrono::milliseconds defaultTimeout{2000};
    // The index of the server-change event that reports a reconnect (the server's own server
    // events carry PA_INVALID_INDEX).
    static constexpr std::uint32_t reconnectIndex = PA_INVALID_INDEX - 1;

    // Created and connected on first use; lives for the process.
    static PulseContext& shared();

    PulseContext();
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // Holds the main-loop lock (re-entrant on the main-loop thread itself).
    class Lock {
    public:
        explicit Lock(PulseContext& owner);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
        bool locked_;
    };

    // Waits until the context is ready; false when it is not within the time-out.
    bool waitReady(std::chrono::milliseconds timeout = defaultTimeout);
    // The context while ready (call with the lock held); null otherwise.
    pa_context* readyContext();
    pa_threaded_mainloop* mainloop() { return loop_; }

    // Starts an operation with the lock held and waits for `finished` (called by the operation's
    // callback through the given completion) or the time-out; cancels the operation on time-out.
    // False when not ready, the operation could not start, or it timed out.
    bool perform(const std::function<pa_operation*(pa_context*, std::function<void()> finished)>& start,
                 std::chrono::milliseconds timeout = defaultTimeout);

    // With the lock held, off the main-loop thread: waits until the stream is ready, failed or
    // the time-out passed (the stream's state callback must signal the main loop). True when ready.
    bool waitForStream(pa_stream* stream, std::chrono::milliseconds timeout);

    // Server events (sources, sinks, server, cards, sink inputs); a reconnect is reported as a
    // server change with `reconnectIndex`. Removing waits until the listener is not running.
    ListenerID addListener(Listener listener);
    void removeListener(ListenerID id);

    bool inLoopThread() const;

private:
    void connect();                         // lock held
    void onStateChanged(pa_context* context);  // loop thread
    void scheduleReconnect();               // lock held
    void notify(pa_subscription_event_type_t type, std::uint32_t index);  // loop thread

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    bool wasReady_ = false;
    std::chrono::milliseconds backoff_{100};
    std::mutex readyMutex_;
    std::condition_variable readyChanged_;
    std::map<ListenerID, Listener> listeners_;  // guarded by the main-loop lock
    ListenerID nextListener_ = 0;
};

}  // namespace quorlane
