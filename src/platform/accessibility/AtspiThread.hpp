#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorlane {

// The one thread of the process that talks to the accessibility bus: libatspi is not thread safe,
// so every AT-SPI call runs here, one after the other, each D-Bus call under a short time-out.
// The thread runs a GLib context of its own, and every D-Bus connection libatspi makes (the bus
// and the direct ones it opens to applications) is attached to that context when it is made, so
// no other thread ever reads or dispatches them: neither Qt's loop on the GUI thread (which runs
// the default context) nor anyone else.
class AtspiThread {
public:
    static constexpr int methodTimeoutMilliseconds = 500;

    static AtspiThread& shared();

    // Runs the work on the thread and waits for it. From the thread itself it runs at once.
    void run(const std::function<void()>& work);

    // How many connection set-ups were redirected onto the thread's context so far. None after
    // the first work only where the library's set-up could not be redirected; its connections
    // are then left where it put them: moving a connection another thread may be dispatching is
    // what must never happen.
    int connectionsKept() const;

    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

private:
    AtspiThread();
    ~AtspiThread();
    void loop(std::stop_token stop);
    void runQueued();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::jthread thread_;
};

}  // namespace quorlane
