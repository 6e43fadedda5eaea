#include "models/ProgressThrottle.hpp"

#include <mutex>
#include <utility>

namespace quorlane {

namespace {

bool completesPhase(const ModelDownloadProgress& progress) {
    if (progress.fractionCompleted && *progress.fractionCompleted >= 1) return true;
    return progress.completedBytes && progress.totalBytes && *progress.completedBytes >= *progress.totalBytes;
}

}  // namespace

bool ProgressThrottle::admit(const ModelDownloadProgress& progress, MonotonicTime now) {
    const bool newPhase = lastPhase_ != progress.phase;
    if (newPhase) completionShown_ = false;
    const bool completion = !completionShown_ && completesPhase(progress);
    const bool due = !lastShownAt_ || now - *lastShownAt_ >= interval_;
    if (!newPhase && !completion && !due) return false;
    lastShownAt_ = now;
    lastPhase_ = progress.phase;
    completionShown_ = completionShown_ || completion;
    return true;
}

ModelDownloadProgressReporter ProgressThrottle::reporter(ModelDownloadProgressReporter downstream,
                                                         std::shared_ptr<const Clock> clock,
                                                         std::chrono::nanoseconds interval) {
    struct Shared {
        std::mutex mutex;
        ProgressThrottle throttle;
    };
    auto shared = std::make_shared<Shared>();
    shared->throttle = ProgressThrottle(interval);
    auto onFailure = downstream.failureHandler;
    return ModelDownloadProgressReporter(
        [shared, clock = std::move(clock), onProgress = std::move(downstream.handler)](const ModelDownloadProgress& progress) {
            bool shown = false;
            {
                std::lock_guard lock(shared->mutex);
                shown = shared->throttle.admit(progress, clock->now());
            }
            // Outside the lock, as callbacks are. A preparation reports from one thread at a time,
            // so shown reports arrive in order; were two threads to report at once, their shown
            // reports could cross, and a receiver that keeps the last one (the take's) would
            // show the older.
            if (shown && onProgress) onProgress(progress);
        },
        std::move(onFailure));
}

}  // namespace quorlane
