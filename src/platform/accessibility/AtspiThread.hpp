#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorlane {

// The one thread of the process that talks to the accessibility bus: libatspi is not thread safe,
// so every AT-SPI call runs here, one after the other, each D-Bus call under a short time-out.
class AtspiThread {
public:
    static constexpr int methodTimeoutMilliseconds = 500;

    static AtspiThread& shared();

    // Runs the work on the thread and waits for it. From the thread itself it runs at once.
    void run(const std::function<void()>& work);

    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

private:
    AtspiThread();
    ~AtspiThread();
    void loop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::jthread thread_;
};

}  // namespace quorlane
