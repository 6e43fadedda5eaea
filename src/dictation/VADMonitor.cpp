/*
 * Feeds level readings to the detector until something stops the take, then wakes whoever waits
 * for the reason. The stop reason doubles as the "already stopped" flag: it is set once under the
 * lock and never cleared.
 */
#include "dictation/VADMonitor.hpp"

#include <utility>

namespace quorlane {

VADMonitor::VADMonitor(VoiceActivityDetector detector, std::shared_ptr<Clock> clock)
    : detector_(std::move(detector)), clock_(std::move(clock)) {}

void VADMonitor::feed(float rms) {
    {
        std::lock_guard lock(mutex_);
        if (stopReason_) return;
        // The clock is read under the lock, so readings reach the detector in time order.
        const auto decision = detector_.process(rms, clock_->now());
        if (decision.kind != VoiceActivityDetector::Decision::Kind::stopped) return;
        stopReason_ = decision.reason;
    }
    stopped_.notify_all();
}

void VADMonitor::stopExternally(bool cancelled) {
    {
        std::lock_guard lock(mutex_);
        if (stopReason_) return;
        // Set under the same lock as the reason, so a woken waiter sees the matching cancel flag.
        cancelled_ = cancelled;
        stopReason_ = VoiceActivityDetector::StopReason::maxClip;
    }
    stopped_.notify_all();
}

VoiceActivityDetector::StopReason VADMonitor::waitUntilStopped() {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [&] { return stopReason_.has_value(); });
    return *stopReason_;
}

std::optional<VoiceActivityDetector::StopReason> VADMonitor::stopReason() const {
    std::lock_guard lock(mutex_);
    return stopReason_;
}

bool VADMonitor::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace quorlane
