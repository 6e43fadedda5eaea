#include "platform/accessibility/AtspiThread.hpp"

#include <atspi/atspi.h>

#include <chrono>
#include <future>

#include "base/ThreadName.hpp"

namespace quorlane {

namespace {

constexpr auto idleDrainInterval = std::chrono::seconds(1);

}  // namespace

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

void AtspiThread::keepConnectionsHere() {
    // Setting another context and then this thread's own again moves every connection over.
    atspi_set_main_context(spare_);
    atspi_set_main_context(own_);
}

void AtspiThread::loop(std::stop_token stop) {
    setCurrentThreadName("q.atspi");
    atspi_init();
    // atspi_init attaches the bus to the process's default main context, which Qt's event loop
    // runs on the GUI thread, and so does libatspi with each direct connection it opens to an
    // application: replies would be read there (a call here then waits out its time-out) and
    // signals handled there, beside this thread. A context of this thread's own takes all D-Bus
    // traffic: the calls made here read their replies, and between them the thread runs the
    // context now and then, so that the signals the bus sends meanwhile do not pile up.
    own_ = g_main_context_new();
    spare_ = g_main_context_new();
    keepConnectionsHere();
    atspi_set_timeout(methodTimeoutMilliseconds, 2 * methodTimeoutMilliseconds);
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, stop, idleDrainInterval, [this] { return !queue_.empty(); });
            if (stop.stop_requested()) return;
            if (!queue_.empty()) {
                work = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (work) work();
        keepConnectionsHere();
        // Bounded, so that a desktop that never stops talking cannot hold the work back.
        for (int i = 0; i < 100 && g_main_context_iteration(own_, FALSE); ++i) {
        }
    }
}

}  // namespace quorlane
