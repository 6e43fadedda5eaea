#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "dictation/CaptureAudioFormat.hpp"
#include "dictation/CaptureHealth.hpp"
#include "dictation/SttActivity.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "transcript/PartialTranscriptPresentation.hpp"

namespace quorlane {

// One snapshot of what a take is doing, for the dictation indicator. Built with designated
// initialisers; `activity`, `backend` and `inputInterruptionCount` are always given.
struct SttLiveInfo {
    SttActivity activity = SttActivity::idle;
    SpeechToTextBackend backend = SpeechToTextBackend::appleSpeechAnalyzer;  // the default engine's
    std::optional<CaptureAudioFormat> format;
    std::optional<MonotonicTime> startedAt;  // while recording
    bool isHyper = false;                    // several engines race on this take
    int engineCount = 1;                     // never less than 1
    std::vector<SpeechToTextBackend> engines;
    bool micLive = false;  // the microphone delivers audio
    // Orders infos from one runtime: 1, 2, 3, ... 0 means unordered and is always applied.
    std::uint64_t seq = 0;
    bool firstRun = false;  // the runtime's first transcription since it was created
    std::optional<std::string> partialTranscript;
    std::optional<std::string> profileName;
    std::optional<CaptureHealth> captureHealth;
    int inputInterruptionCount = 0;
    std::optional<PartialTranscriptPresentation> partialPresentation;
    // While recording: the default engine's model is not on this computer, so ending the take
    // first downloads this many bytes (0: nothing to fetch); `endsOnRelease` is false for a
    // toggled take, which a second press ends.
    std::int64_t downloadBytesOnStop = 0;
    bool endsOnRelease = true;

    bool operator==(const SttLiveInfo&) const = default;
};

// Keeps a consumer from applying a late info over a newer one: an info with a non-zero `seq` is
// applied only when it is greater than the last non-zero one applied.
class SttLiveInfoSequenceGate {
public:
    // Whether to apply the info; remembers its `seq` when it is applied.
    bool admit(const SttLiveInfo& info) { return admit(info.seq); }
    bool admit(std::uint64_t seq) {
        if (seq == 0) return true;
        if (seq <= lastApplied_) return false;
        lastApplied_ = seq;
        return true;
    }
    std::uint64_t lastApplied() const { return lastApplied_; }

private:
    std::uint64_t lastApplied_ = 0;
};

}  // namespace quorlane
