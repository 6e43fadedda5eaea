#include "platform/accessibility/AtspiThread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/ThreadName.hpp"
#include "platform/accessibility/AtspiBus.hpp"

namespace quorlane {

struct AtspiThread::Context {
    GMainContext* context = g_main_context_new();
    ~Context() { g_main_context_unref(context); }
};

AtspiThread& AtspiThread::shared() {
    // Never destroyed: the thread may still sit in a bus call when the process exits.
    static auto* thread = new AtspiThread();
    return *thread;
}

// The context is made before the thread starts, so work queued at once finds it to wake.
AtspiThread::AtspiThread()
    : bus_(std::make_unique<AtspiBus>()),
      context_(std::make_unique<Context>()),
      thread_([this](std::stop_token stop) { loop(stop); }) {}

AtspiThread::~AtspiThread() {
    thread_.request_stop();
    wake();
}

AtspiBus& AtspiThread::bus() { return *bus_; }

void AtspiThread::wake() { g_main_context_wakeup(context_->context); }

bool AtspiThread::run(const std::function<void()>& work, std::chrono::steady_clock::time_point startBy) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return true;
    }
    // Shared with the queued entry, which may outlive this call when the work is given up.
    struct Job {
        std::mutex mutex;
        std::condition_variable changed;
        enum class Stage { queued, running, done, givenUp } stage = Stage::queued;
    };
    auto job = std::make_shared<Job>();
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back([job, &work] {
            {
                std::lock_guard jobLock(job->mutex);
                if (job->stage == Job::Stage::givenUp) return;
                job->stage = Job::Stage::running;
            }
            work();
            {
                std::lock_guard jobLock(job->mutex);
                job->stage = Job::Stage::done;
            }
            job->changed.notify_all();
        });
    }
    wake();
    std::unique_lock jobLock(job->mutex);
    if (!job->changed.wait_until(jobLock, startBy, [&] { return job->stage != Job::Stage::queued; })) {
        job->stage = Job::Stage::givenUp;
        return false;
    }
    job->changed.wait(jobLock, [&] { return job->stage == Job::Stage::done; });
    return true;
}

void AtspiThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake();
}

void AtspiThread::runQueued() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void AtspiThread::loop(std::stop_token stop) {
    setCurrentThreadName("q.atspi");
    GMainContext* own = context_->context;
    // Everything GDBus dispatches for what this thread starts (signals, replies, the connection's
    // closing) comes back to this context.
    g_main_context_push_thread_default(own);
    std::stop_callback wakeOnStop(stop, [this] { wake(); });
    while (!stop.stop_requested()) {
        runQueued();
        g_main_context_iteration(own, TRUE);
    }
    g_main_context_pop_thread_default(own);
}

}  // namespace quorlane
