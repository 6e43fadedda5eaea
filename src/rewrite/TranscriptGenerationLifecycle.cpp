/*
 * Ties each operation to a stop source and a generation number. A start stops the previous source,
 * begins a new generation and queues the operation; the result is then posted to the main thread,
 * which drops it if the source was stopped, the lifecycle is gone or the gate no longer accepts
 * the generation. The queued work holds the core only weakly, so a result may arrive after
 * destruction.
 */
#include "rewrite/TranscriptGenerationLifecycle.hpp"

namespace quorlane {

struct TranscriptGenerationLifecycle::Core {
    LatestGenerationGate gate;
    // The running request's stop source; none when idle. Main thread only.
    std::shared_ptr<std::stop_source> task;
};

TranscriptGenerationLifecycle::TranscriptGenerationLifecycle(std::shared_ptr<MainThread> mainThread)
    : mainThread_(std::move(mainThread)), core_(std::make_shared<Core>()) {}

TranscriptGenerationLifecycle::~TranscriptGenerationLifecycle() {
    if (core_->task) core_->task->request_stop();
    tasks_.stop();
}

void TranscriptGenerationLifecycle::start(Operation operation, Receive receive) {
    if (core_->task) core_->task->request_stop();
    const std::uint64_t generation = core_->gate.begin();
    auto task = std::make_shared<std::stop_source>();
    core_->task = task;
    std::weak_ptr<Core> weakCore = core_;
    // The post-processor waits on pooled work of its own, so this is blocking pool work.
    tasks_.postBlocking(
        [operation = std::move(operation), receive = std::move(receive), mainThread = mainThread_, task, weakCore,
         generation](std::stop_token ownerStop) mutable {
            // Passes a stop of the task group on to the operation, which sees only the token of
            // its own task.
            std::stop_callback onOwnerStop(ownerStop, [task] { task->request_stop(); });
            auto result = operation(task->get_token());
            mainThread->post([result = std::move(result), receive = std::move(receive), task, weakCore,
                              generation]() mutable {
                if (task->stop_requested()) return;
                auto core = weakCore.lock();
                if (!core || !core->gate.accepts(generation)) return;
                receive(std::move(result));
                // The receiver may have called start() itself; the newer task must then stay in
                // place.
                if (core->task == task) core->task.reset();
            });
        },
        "q.rewrite");
}

void TranscriptGenerationLifecycle::cancel() {
    if (core_->task) core_->task->request_stop();
    core_->task.reset();
    core_->gate.invalidate();
}

bool TranscriptGenerationLifecycle::isRunning() const { return core_->task != nullptr; }

std::uint64_t TranscriptGenerationLifecycle::currentGeneration() const { return core_->gate.current; }

}  // namespace quorlane
