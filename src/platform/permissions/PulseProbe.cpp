/*
 * Asks a PulseAudio server, over a connection that lives for one call, whether it has a real
 * capture source. The calling thread drives the main loop itself through iterateUntil, so the
 * libpulse callbacks run on that thread and need no locking. The context has to be ready before
 * the sources are listed, and one deadline spans both steps.
 */
#include "platform/permissions/PulseProbe.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <functional>

namespace quorlane::PulseProbe {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A private main loop driven in short steps, so every wait ends on time or on a stop request.
class Connection {
public:
    Connection() : loop_(pa_mainloop_new()) {
        if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quorlane permission probe");
    }
    // The context uses the loop's API, so it is disconnected and released before the loop is
    // freed. Either may be null when its creation failed.
    ~Connection() {
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connect(std::chrono::milliseconds timeout, const std::stop_token& stop) {
        if (context_ == nullptr) return false;
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        iterateUntil(
            [&] {
                // A failed or terminated context is not good and ends the wait at once, instead of
                // using up the timeout; the state is then read again to tell ready from failed.
                const auto state = pa_context_get_state(context_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            timeout, stop);
        return pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Whether the server has a source that is not a sink's monitor: a machine whose only
    // source records its own output has no microphone.
    bool hasMicrophoneSource(std::chrono::milliseconds timeout, const std::stop_token& stop) {
        struct Lookup {
            bool done = false;
            bool found = false;
        } lookup;
        pa_operation* operation = pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* l = static_cast<Lookup*>(user);
                // The callback runs once for each source and a last time with eol nonzero:
                // positive at the end of the list, negative on an error. Both finish the wait, and
                // info is not valid then.
                if (eol != 0) l->done = true;
                else if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) l->found = true;
            },
            &lookup);
        if (operation == nullptr) return false;
        const bool finished = iterateUntil([&] { return lookup.done; }, timeout, stop);
        // The callback writes to lookup on this stack frame, so an unfinished operation is
        // cancelled before the frame goes away.
        if (!finished) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return finished && lookup.found;
    }

private:
    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      const std::stop_token& stop) {
        using namespace std::chrono_literals;
        const auto deadline = SteadyClock::now() + timeout;
        // The condition is tested before the stop request and the deadline, so a result that is
        // already there counts even with no time left.
        while (!done()) {
            if (stop.stop_requested()) return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
            if (left <= 0us) return false;
            // Short steps bound how late a stop request is noticed: with 120 ms left and no
            // events, the polls last 50, 50 and 20 ms. pa_mainloop_prepare takes microseconds.
            const auto step = std::min<std::chrono::microseconds>(left, 50ms);
            if (pa_mainloop_prepare(loop_, static_cast<int>(step.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace

MicrophoneAccess microphoneAccess(std::chrono::milliseconds timeout, std::stop_token stop) {
    const auto deadline = SteadyClock::now() + timeout;
    Connection connection;
    if (!connection.connect(timeout, stop)) return MicrophoneAccess::soundServerUnreachable;
    // The listing gets what connecting left over: of 750 ms, a connect that took 200 ms leaves 550
    // ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (!connection.hasMicrophoneSource(left, stop))
        return stop.stop_requested() ? MicrophoneAccess::soundServerUnreachable : MicrophoneAccess::noCaptureSource;
    return MicrophoneAccess::authorized;
}

}  // namespace quorlane::PulseProbe
