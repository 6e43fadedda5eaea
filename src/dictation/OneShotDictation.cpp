#include "dictation/OneShotDictation.hpp"

#include <condition_variable>
#include <mutex>

#include "base/ThreadPool.hpp"
#include "dictation/DictationTakeFinish.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "dictation/TranscriptionTimeout.hpp"

namespace quorlane {

namespace {

// Waits `seconds` on the scheduler's clock; a stop request ends the wait early.
void waitRecording(Scheduler& scheduler, double seconds, std::stop_token stop) {
    if (!(seconds > 0)) return;
    struct Latch {
        std::mutex mutex;
        std::condition_variable_any done;
        bool elapsed = false;
    };
    auto latch = std::make_shared<Latch>();
    const Cancellation timer = scheduler.schedule(TranscriptionTimeout::detail::toDuration(std::min(seconds, 1e9)), [latch] {
        {
            std::lock_guard lock(latch->mutex);
            latch->elapsed = true;
        }
        latch->done.notify_all();
    });
    std::unique_lock lock(latch->mutex);
    latch->done.wait(lock, stop, [&] { return latch->elapsed; });
    lock.unlock();
    timer.cancel();
}

}  // namespace

std::optional<std::string> OneShotDictation::dictate(double seconds, std::stop_token stop) const {
    if (!capture || !transcriber || !scheduler) return std::nullopt;
    if (stop.stop_requested()) return std::nullopt;
    // An empty identifier stands for the default input, like none.
    const auto device = inputDeviceUID && !inputDeviceUID->empty() ? inputDeviceUID : std::nullopt;
    // The call blocks for the whole take (on the scheduler's timers and pooled work): on a pool
    // thread it counts as blocked, so the pool keeps threads for what it waits for.
    ThreadPool::BlockingRegion blocking;
    if (!capture->start(device)) return std::nullopt;

    TranscriptionExecution::BackgroundPreparation preparation(transcriber, TranscriptionTimeoutProfile::singleEngine,
                                                              ModelDownloadProgressReporter::discarding(), stop,
                                                              scheduler);
    waitRecording(*scheduler, seconds, stop);
    return finishDictationTake(*capture, preparation, transcriber, stop, scheduler);
}

}  // namespace quorlane
