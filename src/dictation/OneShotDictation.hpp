#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Scheduler.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/Transcribing.hpp"

namespace quorlane {

// One dictation of a fixed length with a single call: records for the given time, prepares the
// engine meanwhile, transcribes the clip under its time limit and cleans the text. For code that
// wants one dictation without the dictation runtime; copies share the recorder and the engine.
struct OneShotDictation {
    std::shared_ptr<AudioCapturing> capture;
    std::shared_ptr<Transcribing> transcriber;
    std::optional<std::string> inputDeviceUID;  // none or empty: the default input
    std::shared_ptr<Scheduler> scheduler = Scheduler::system();  // the recording time and the limits

    // Blocks for the recording and the transcription; nothing on any failure. A stop request ends
    // the recording early and the call then answers nothing. Once the recorder started it is
    // stopped exactly once, and the preparation is always awaited.
    std::optional<std::string> dictate(double seconds, std::stop_token stop = {}) const;
};

}  // namespace quorlane
