#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "base/LatestGenerationGate.hpp"
#include "base/MainThread.hpp"
#include "base/TaskGroup.hpp"
#include "rewrite/TranscriptProcessingResult.hpp"

namespace quorlane {

// Runs one rewrite at a time for a panel, so that only the newest request reaches it: a new
// start stops the previous one, and a cancel or invalidation voids whatever is on its way. The
// operation runs on the shared pool (it blocks on the network), in the lifecycle's own task group;
// results come back on the main thread. Main thread only.
class TranscriptGenerationLifecycle {
public:
    using Operation = std::function<TracedTranscriptProcessingResult(std::stop_token)>;
    using Receive = std::function<void(TracedTranscriptProcessingResult)>;

    explicit TranscriptGenerationLifecycle(std::shared_ptr<MainThread> mainThread);
    // Stops a running operation and waits for it to return (up to the group's limit); its result
    // is dropped.
    ~TranscriptGenerationLifecycle();
    TranscriptGenerationLifecycle(const TranscriptGenerationLifecycle&) = delete;
    TranscriptGenerationLifecycle& operator=(const TranscriptGenerationLifecycle&) = delete;

    void start(Operation operation, Receive receive);
    // Abandons the running rewrite: no result of it will reach its receiver.
    void cancel();
    // The same as cancel(); panels call it when an input of the rewrite changed.
    void invalidate() { cancel(); }

    bool isRunning() const;
    std::uint64_t currentGeneration() const;

private:
    struct Core;
    std::shared_ptr<MainThread> mainThread_;
    std::shared_ptr<Core> core_;
    TaskGroup tasks_{"transcript rewrite"};
};

}  // namespace quorlane
