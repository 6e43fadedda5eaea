#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

struct _GMainContext;

namespace quorlane {

// The one thread of the process that talks to the accessibility bus: libatspi is not thread safe,
// so every AT-SPI call runs here, one after the other, each D-Bus call under a short time-out.
class AtspiThread {
public:
    static constexpr int methodTimeoutMilliseconds = 500;

    static AtspiThread& shared();

    // Runs the work on the thread and waits for it. From the thread itself it runs at once.
    void run(const std::function<void()>& work);

    // Moves the connections libatspi opened to applications since onto this thread (it opens them
    // on the process's default main context, which the GUI thread runs). On the thread only; the
    // thread does it after each piece of work as well.
    void keepConnectionsHere();

    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

private:
    AtspiThread();
    ~AtspiThread();
    void loop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    _GMainContext* own_ = nullptr;    // the thread's: all D-Bus traffic, run between pieces of work
    _GMainContext* spare_ = nullptr;  // set in between, so that setting `own_` again moves connections
    std::jthread thread_;
};

}  // namespace quorlane
