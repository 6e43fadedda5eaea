#pragma once

#include <optional>

#include "dictation/CaptureStartFailure.hpp"
#include "dictation/SttFailure.hpp"

namespace quorlane {

// One hotkey press of dictation, from the press to what the person sees of it. Every press ends
// here, once, in one of three ways: its words landed; its audio was kept and the screen says so;
// or the screen says why nothing could be recorded. Only a press the person took back (a cancel,
// a release inside the configured start delay, a recording of silence) ends without a word; a
// microphone that sent nothing is no silence the person made, and is said.
class DictationPress {
public:
    enum class Outcome {
        landed,     // the words went in (a notice may still say the recording was cut short)
        audioKept,  // nothing went in; the notice says the audio can be reprocessed
        toldWhy,    // nothing was recorded or kept; the notice says why
        takenBack,  // the person ended it themselves, or it heard nothing: no notice
    };
    // How the press ended, as the runtime saw it.
    enum class Ending {
        delivered,           // text typed or a spoken command carried out
        cancelled,           // Escape, a discarding click, the practice panel, a quit
        releasedBeforeStart, // let go before the microphone was asked to start
        startFailed,         // the microphone did not start
        nothingHeard,        // the take ended with no usable audio or text
        failed,              // the take ended with a failure after it recorded
    };
    struct Verdict {
        Outcome outcome = Outcome::takenBack;
        std::optional<SttFailure> notice;
        bool operator==(const Verdict&) const = default;
    };

    // A question to the sound server ran past the press's deadline.
    void serverStalled() { serverStalled_ = true; }
    // The press came while no sound server was there.
    void serverAbsent() { serverAbsent_ = true; }
    // The microphone delivered its first usable buffer.
    void microphoneLive() { microphoneLive_ = true; }
    // The microphone ran long enough to deliver and delivered nothing by the end of the recording.
    void microphoneSilent() { microphoneSilent_ = true; }
    bool live() const { return microphoneLive_; }
    bool stalled() const { return serverStalled_; }
    bool ended() const { return ended_; }

    // The verdict of the press; only the first call decides, later ones answer takenBack.
    Verdict end(Ending ending, std::optional<SttFailure> failure = std::nullopt,
                std::optional<CaptureStartFailure> startFailure = std::nullopt);

private:
    bool serverStalled_ = false;
    bool serverAbsent_ = false;
    bool microphoneLive_ = false;
    bool microphoneSilent_ = false;
    bool ended_ = false;
};

}  // namespace quorlane
