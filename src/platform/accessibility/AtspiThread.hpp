#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorlane {

class AtspiBus;

// The one thread of the process that talks to the accessibility bus. It runs a GLib context of
// its own, pushed as its thread-default, on which the program's own bus connection (`AtspiBus`)
// is made: that connection's signals and replies are dispatched on this thread alone, never by
// Qt's loop on the GUI thread (which runs the default context) nor by a toolkit bridge sharing
// it. Work queued here runs one after the other, each bus call under its deadline.
class AtspiThread {
public:
    static AtspiThread& shared();

    // Runs the work on the thread and waits for it, unless it has not started by `startBy` (work
    // queued before it, a bus that does not answer): then it never runs and false is returned.
    // Once started it is waited for, so the work itself must keep its own deadlines (every bus call
    // does). From the thread itself it runs at once.
    [[nodiscard]] bool run(const std::function<void()>& work, std::chrono::steady_clock::time_point startBy);
    // Queues the work on the thread and returns at once.
    void post(std::function<void()> work);

    // The thread's bus connection; only on the thread.
    AtspiBus& bus();

    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

private:
    AtspiThread();
    ~AtspiThread();
    void loop(std::stop_token stop);
    void runQueued();
    void wake();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::unique_ptr<AtspiBus> bus_;
    struct Context;
    std::unique_ptr<Context> context_;
    std::jthread thread_;
};

}  // namespace quorlane
