#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Clock.hpp"
#include "dictation/VoiceActivityDetector.hpp"

namespace quorlane {

// Turns the first stop of a hands-free recording, from the detector, the watchdog or an outside
// signal, into the one answer of waitUntilStopped(). Levels arrive on the audio thread, outside
// stops from other threads; one lock serialises them and the first stop wins.
class VADMonitor {
public:
    VADMonitor(VoiceActivityDetector detector, std::shared_ptr<Clock> clock);

    // One RMS reading; ignored once stopped.
    void feed(float rms);
    // Stops from outside, reported as `maxClip`; `cancelled` discards the take. Ignored once stopped.
    void stopExternally(bool cancelled);
    // Blocks until the first stop and answers its reason.
    VoiceActivityDetector::StopReason waitUntilStopped();

    std::optional<VoiceActivityDetector::StopReason> stopReason() const;
    bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    VoiceActivityDetector detector_;
    std::shared_ptr<Clock> clock_;
    std::optional<VoiceActivityDetector::StopReason> stopReason_;
    bool cancelled_ = false;
};

}  // namespace quorlane
