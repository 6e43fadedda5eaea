/*
 * Passes an outcome from fire to wait under one mutex, through handedOver_ while a waiter is
 * blocked and through pending_ otherwise.
 */
#include "dictation/VoiceStopSignal.hpp"

namespace quorlane {

void VoiceStopSignal::fire(Outcome outcome) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_) {
            // The waiter is served and leaves; a fire after this one becomes pending.
            waiting_ = false;
            handedOver_ = outcome;
        } else if (!pending_) {
            pending_ = outcome;
            return;
        } else {
            return;
        }
    }
    changed_.notify_all();
}

std::optional<VoiceStopSignal::Outcome> VoiceStopSignal::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (pending_) return pending_;
    waiting_ = true;
    changed_.wait(lock, stop, [&] { return handedOver_.has_value(); });
    if (handedOver_) return std::exchange(handedOver_, std::nullopt);
    // Without this reset, a fire after a stopped wait would fill handedOver_ with nobody blocked,
    // instead of keeping the outcome in pending_.
    waiting_ = false;
    return std::nullopt;
}

}  // namespace quorlane
