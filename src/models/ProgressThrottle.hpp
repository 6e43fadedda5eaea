#pragma once

#include <chrono>
#include <optional>

#include "base/Clock.hpp"
#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// Which progress reports of one preparation reach the screen. A transfer reports every few
// kilobytes (thousands of times a second on a fast line); a person reads about ten changes a
// second, and every one shown costs the main thread a redraw. The first report, every change of
// phase and the first report that completes a phase always pass; between them at most one per
// interval. A report kept back is held, the latest only, until its interval ends: a transfer
// that stalls still shows where it stopped. Pure: the caller gives the time.
class ProgressThrottle {
public:
    static constexpr std::chrono::milliseconds defaultInterval{100};

    explicit ProgressThrottle(std::chrono::nanoseconds interval = defaultInterval) : interval_(interval) {}

    // Whether `progress`, arriving at `now`, is shown. A report shown starts a new interval and
    // supersedes the one held; one kept back becomes the one held.
    [[nodiscard]]
    bool admit(const ModelDownloadProgress& progress, MonotonicTime now);

    // When the report held is due; none while nothing is held.
    std::optional<MonotonicTime> heldDueAt() const;
    // The report held, once it is due at `now`; it counts as shown then.
    [[nodiscard]]
    std::optional<ModelDownloadProgress> releaseHeld(MonotonicTime now);
    // Forgets the report held: the preparation has ended and its final word was said.
    void dropHeld() { held_.reset(); }

private:
    void markShown(const ModelDownloadProgress& progress, MonotonicTime now, bool completion);

    std::chrono::nanoseconds interval_;
    std::optional<MonotonicTime> lastShownAt_;
    std::optional<ModelDownloadProgress::Phase> lastPhase_;
    bool completionShown_ = false;
    std::optional<ModelDownloadProgress> held_;
};

}  // namespace quorlane
