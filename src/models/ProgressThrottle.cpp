/*
 * Decides which progress reports are shown now and which wait. `admit` either shows a report or
 * holds it; the caller then asks `heldDueAt` when to come back and calls `releaseHeld`. With a 100
 * ms interval and a report shown at 0, those at 40 and 70 are held in turn, and the latter is
 * released at 100.
 */
#include "models/ProgressThrottle.hpp"

namespace quorlane {

namespace {

bool completesPhase(const ModelDownloadProgress& progress) {
    if (progress.fractionCompleted && *progress.fractionCompleted >= 1) return true;
    return progress.completedBytes && progress.totalBytes && *progress.completedBytes >= *progress.totalBytes;
}

}  // namespace

bool ProgressThrottle::admit(const ModelDownloadProgress& progress, MonotonicTime now) {
    const bool newPhase = lastPhase_ != progress.phase;
    // `completionShown_` speaks of the last phase shown, so a new phase disregards it.
    const bool completion = (newPhase || !completionShown_) && completesPhase(progress);
    const bool due = !lastShownAt_ || now - *lastShownAt_ >= interval_;
    if (!newPhase && !completion && !due) {
        held_ = progress;
        return false;
    }
    markShown(progress, now, completion);
    return true;
}

std::optional<MonotonicTime> ProgressThrottle::heldDueAt() const {
    if (!held_) return std::nullopt;
    return lastShownAt_ ? *lastShownAt_ + interval_ : MonotonicTime{};
}

std::optional<ModelDownloadProgress> ProgressThrottle::releaseHeld(MonotonicTime now) {
    const auto dueAt = heldDueAt();
    if (!dueAt || now < *dueAt) return std::nullopt;
    // Taken out first, because `markShown` empties `held_`.
    auto progress = std::move(*held_);
    markShown(progress, now, completesPhase(progress));
    return progress;
}

void ProgressThrottle::markShown(const ModelDownloadProgress& progress, MonotonicTime now, bool completion) {
    if (lastPhase_ != progress.phase) completionShown_ = false;
    lastShownAt_ = now;
    lastPhase_ = progress.phase;
    completionShown_ = completionShown_ || completion;
    held_.reset();
}

}  // namespace quorlane
