#include "platform/accessibility/AtspiThread.hpp"

#include <atspi/atspi.h>

#include <future>

#include "base/ThreadName.hpp"

namespace quorlane {

AtspiThread& AtspiThread::shared() {
    // Never destroyed: the thread may still sit in a D-Bus call when the process exits.
    static auto* thread = new AtspiThread();
    return *thread;
}

AtspiThread::AtspiThread() : thread_([this](std::stop_token stop) { loop(stop); }) {}

AtspiThread::~AtspiThread() {
    thread_.request_stop();
    wake_.notify_all();
}

void AtspiThread::run(const std::function<void()>& work) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    done.get();
}

void AtspiThread::loop(std::stop_token stop) {
    setCurrentThreadName("q.atspi");
    atspi_init();
    atspi_set_timeout(methodTimeoutMilliseconds, 2 * methodTimeoutMilliseconds);
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace quorlane
