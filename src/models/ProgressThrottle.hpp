#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/Clock.hpp"
#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// Which progress reports of one preparation reach the screen. A transfer reports every few
// kilobytes (thousands of times a second on a fast line); a person reads about ten changes a
// second, and every one shown costs the main thread a redraw. The first report, every change of
// phase and the first report that completes a phase always pass; between them at most one per
// interval. Pure: the caller gives the time.
class ProgressThrottle {
public:
    static constexpr std::chrono::milliseconds defaultInterval{100};

    explicit ProgressThrottle(std::chrono::nanoseconds interval = defaultInterval) : interval_(interval) {}

    // Whether `progress`, arriving at `now`, is shown. A report shown starts a new interval.
    [[nodiscard]]
    bool admit(const ModelDownloadProgress& progress, MonotonicTime now);

    // A reporter that hands `downstream` only the reports a throttle over `clock` admits; safe to
    // call from any thread, as reporters are. Failures always pass.
    static ModelDownloadProgressReporter reporter(ModelDownloadProgressReporter downstream, std::shared_ptr<const Clock> clock,
                                                  std::chrono::nanoseconds interval = defaultInterval);

private:
    std::chrono::nanoseconds interval_;
    std::optional<MonotonicTime> lastShownAt_;
    std::optional<ModelDownloadProgress::Phase> lastPhase_;
    bool completionShown_ = false;
};

}  // namespace quorlane
