#pragma once

#include "dictation/CapturedAudioChunk.hpp"

namespace quorlane {

// A running live preview. Calls block; the live partial pipeline makes them one at a time from
// its consumer thread.
class LivePartialTranscriptionSession {
public:
    virtual ~LivePartialTranscriptionSession() = default;

    // Feeds 16000 Hz audio.
    virtual void append(const CapturedAudioChunk& chunk) = 0;
    // Ends the preview normally. By default the same as cancel().
    virtual void finish() { cancel(); }
    // Ends the preview, abandoning whatever is still pending.
    virtual void cancel() = 0;
};

}  // namespace quorlane
