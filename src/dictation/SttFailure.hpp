#pragma once

#include <optional>
#include <string>

#include "dictation/CaptureStartFailure.hpp"
#include "dictation/TranscriptionError.hpp"

namespace quorlane {

// What went wrong with a take, as the person dictating is told in one short notice: what
// happened and what was kept.
struct SttFailure {
    enum class Kind {
        microphoneStart,      // the recording never started; `capture` says why
        microphoneLost,       // the microphone went away during the take (`capture`: the sound server
                              // with it); what it heard is transcribed and kept
        recordingCutShort,    // dictation was stopped during the recording; what it heard is transcribed
        recordingGap,         // the input went away during the take and came back (`capture`: why it
                              // went); the take has a hole, and what it heard is transcribed and kept
        microphoneSilent,     // the microphone ran but delivered no sound at all
        nothingRecognised,    // the take had sound, and the engine gave no words for it
        engineFailed,         // the engine failed to load or to transcribe
        endpointUnreachable,  // the speech endpoint could not be reached
        endpointTimedOut,     // the speech endpoint took the clip and did not answer within its time-out
    };

    Kind kind = Kind::engineFailed;
    std::optional<CaptureStartFailure> capture;
    bool audioKept = false;  // the take's audio can be transcribed again from the menu
    // engineFailed: why the engine could not be made ready, as one clause a person can act on
    // ("the model file was not found on the Hub"); none when it did not say.
    std::optional<std::string> reason;
    // The take's words went in all the same: the kept audio would only type them again, so
    // Reprocess is not offered.
    bool landed = false;

    static SttFailure microphoneStart(CaptureStartFailure failure) { return {Kind::microphoneStart, failure, false}; }
    // A transcription error other than a cancellation.
    static SttFailure transcription(const TranscriptionError& error, bool audioKept);

    std::string notice() const;
    // Why a transcription gave no text, as one clause of a notice ("the speech endpoint did not
    // answer within 30 s; the audio is kept"): what happened, never a guess.
    static std::string whyNoText(const TranscriptionError& error);

    bool operator==(const SttFailure&) const = default;
};

}  // namespace quorlane
