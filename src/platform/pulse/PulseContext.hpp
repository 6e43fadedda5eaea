#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorlane {

// The process's one connection to the sound server (PulseAudio, or PipeWire's pulse service):
// a context on a threaded main loop that reconnects with back-off when the server goes away or
// is not there yet: one attempt per back-off period, and one log line per change of state.
// Every query waits at most its time-out. Subscription listeners run on the main-loop thread
// with the loop locked, so they must not wait for the server themselves.
class PulseContext {
public:
    using Listener = std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;
    using ListenerID = std::uint64_t;
    // Told, on the main-loop thread with the loop locked, when the connection becomes ready (true)
    // or fails (false: lost, or the first attempt found no server); once per change.
    using ConnectionListener = std::function<void(bool ready)>;

    static constexpr std::chrono::milliseconds defaultTimeout{2000};
    static constexpr std::chrono::milliseconds firstBackoff{100};
    static constexpr std::chrono::milliseconds maximumBackoff{5000};
    // The index of the server-change event that reports a (re)connect, the first one included
    // (the server's own server events carry PA_INVALID_INDEX).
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
    // Someone waits on the answer (a hotkey press): an attempt pending in the back-off is made
    // now, and this waits until the connection is ready or that attempt failed, at most
    // `timeout`. True when ready. Not on the main-loop thread.
    bool connectNow(std::chrono::milliseconds timeout = defaultTimeout);
    // The same without waiting: an attempt pending in the back-off is made now.
    void attemptNow();
    // Not ready, and an attempt has failed or the connection was lost: no server is known to be
    // there. Never waits.
    bool knownAbsent();
    // Known absent, and still so when asked now: the attempt pending in the back-off is made at
    // once and waited for at most `timeout`, so a server that came back meanwhile is found, not
    // called absent. An attempt still under way when the time is up proves nothing: false.
    // Waits only while known absent; never on the main-loop thread (there it is knownAbsent()).
    bool absentWhenAsked(std::chrono::milliseconds timeout);
    // Without waiting.
    bool isReady();
    // Connection attempts made so far (the first one included).
    std::uint64_t connectionAttempts();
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

    // Server events (sources, sinks, server, cards, sink inputs); every (re)connect is reported
    // as a server change with `reconnectIndex`. Removing waits until the listener is not running.
    ListenerID addListener(Listener listener);
    void removeListener(ListenerID id);
    ListenerID addConnectionListener(ConnectionListener listener);
    // What connection listeners were last told; none before the first attempt ended. Lock held.
    std::optional<bool> connectionKnown() const { return told_; }
    void removeConnectionListener(ListenerID id);

    bool inLoopThread() const;

private:
    // What the log last said about the connection, so that each change is said once.
    enum class Announced { nothing, connected, unavailable, lost };

    void connect();                         // lock held
    void dropContext();                     // lock held
    void onStateChanged(pa_context* context);  // loop thread
    void scheduleReconnect();               // lock held; at most one attempt pending
    void notify(pa_subscription_event_type_t type, std::uint32_t index);  // loop thread
    void notifyConnection(bool ready);      // loop thread

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnectTimer_ = nullptr;  // the one pending attempt
    bool ready_ = false;
    Announced announced_ = Announced::nothing;
    std::optional<bool> told_;  // guarded by the main-loop lock
    std::chrono::milliseconds backoff_{firstBackoff};
    std::uint64_t attempts_ = 0;  // guarded by readyMutex_
    std::uint64_t failedAttempts_ = 0;  // guarded by readyMutex_
    bool attemptEnded_ = false;         // guarded by readyMutex_
    std::mutex readyMutex_;
    std::condition_variable readyChanged_;
    std::map<ListenerID, Listener> listeners_;  // guarded by the main-loop lock
    std::map<ListenerID, ConnectionListener> connectionListeners_;  // guarded by the main-loop lock
    ListenerID nextListener_ = 0;
};

}  // namespace quorlane
