#pragma once

#include <chrono>
#include <memory>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "models/ModelDownloadProgress.hpp"
#include "models/ProgressThrottle.hpp"

namespace quorlane {

// A preparation's reports thinned by a ProgressThrottle on their way to `downstream`. A report
// kept back is delivered when its interval ends, by a timer on `scheduler`, unless a later one
// supersedes it; deliveries reach `downstream` one at a time, in the order they were let through,
// whichever thread reports. Failures always pass, and end the progress: no report follows a
// failure, nor `finish()`.
class ThrottledProgressReporter {
public:
    ThrottledProgressReporter(ModelDownloadProgressReporter downstream, std::shared_ptr<const Clock> clock,
                              std::shared_ptr<Scheduler> scheduler,
                              std::chrono::nanoseconds interval = ProgressThrottle::defaultInterval);

    // What the preparation reports to; safe to call from any thread, also after `finish()`.
    const ModelDownloadProgressReporter& reporter() const { return reporter_; }

    // Ends the progress before the preparation's final word (ready, failed): the report held is
    // dropped, and once this returns no report reaches `downstream` any more. Called from a
    // delivery itself it does not wait for that delivery.
    void finish() const;

    // For a caller that merges reports under a lock of its own: `enqueue` lets a report through
    // the throttle in the caller's order without delivering it (call it under that lock), and
    // `flush` delivers what is due (call it after releasing the lock). Reports reach `downstream`
    // in the order they were enqueued, whichever thread flushes.
    void enqueue(const ModelDownloadProgress& progress) const;
    void flush() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    ModelDownloadProgressReporter reporter_;
};

}  // namespace quorlane
