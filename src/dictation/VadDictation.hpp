#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/Transcribing.hpp"
#include "dictation/VoiceActivityDetector.hpp"
#include "dictation/VoiceStopSignal.hpp"

namespace quorlane {

// Records one spoken utterance without a held key and answers its cleaned transcript: starts the
// microphone, lets voice-activity detection end the take once the speaker falls silent (or a
// watchdog, or an outside signal), prepares the engine while the user talks, transcribes the clip
// under its time limit and cleans the text. Spoken window-search queries use it.
struct VadDictation {
    std::shared_ptr<AudioCapturing> capture;
    std::shared_ptr<Transcribing> transcriber;
    VoiceActivityDetector::Config config;  // maxClip also arms the watchdog (maxClip + 2 s)
    std::shared_ptr<Clock> clock;          // time of the level readings
    bool vadEnabled = true;                // false: only the signal or the watchdog end the take
    std::shared_ptr<VoiceStopSignal> externalStop;
    std::function<void()> onCaptureStarted;  // may be called from any thread
    std::optional<std::string> inputDeviceUID;  // none or empty: the default input
    std::shared_ptr<Scheduler> scheduler = Scheduler::system();  // the watchdog and the time limits

    // Blocks until the take is transcribed; nothing on any failure (a stop requested before the
    // start, a microphone that does not start, a cancel, no clip, an engine that is not ready in
    // time, a failed transcription, a text without speech). A stop request while recording
    // abandons the take like a signalled cancel. Once the microphone started it is always either
    // cancelled or finalised, and nothing this call started is left running or waiting.
    std::optional<std::string> dictate(std::stop_token stop = {}) const;
};

}  // namespace quorlane
