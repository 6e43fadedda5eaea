#pragma once

#include "dictation/SpeechToTextConfiguration.hpp"
#include "input/HotKeyProcessor.hpp"

namespace quorlane {

// What a trigger means for one recording owner's microphone: start, stop, cancel or nothing.
// Folds hold-to-talk and tap-to-toggle into one small machine that only remembers whether it
// believes a recording is running. A plain value without clock or device.
class MicActivationPolicy {
public:
    enum class Mode { holdToTalk, tapToToggle };
    enum class Trigger { keyDown, keyUp, keyDiscard, vadSilence, cancel };
    enum class Command { start, stop, cancel, none };

    MicActivationPolicy(Mode mode, bool vadEnabled) : mode_(mode), vadEnabled_(vadEnabled) {}
    explicit MicActivationPolicy(const SpeechToTextConfiguration& configuration);

    static Mode modeFrom(SpeechToTextConfiguration::ActivationMode activationMode);

    Mode mode() const { return mode_; }
    bool vadEnabled() const { return vadEnabled_; }
    bool isRecording() const { return isRecording_; }

    // Replaces the mode and the flag; a recording in progress goes on under the new rules.
    void reconfigure(Mode mode, bool vadEnabled);
    void reconfigure(const SpeechToTextConfiguration& configuration);

    Command handle(Trigger trigger);

    // Whether voice-activity silence may end a take: only tap-to-toggle with detection on.
    bool armsVAD() const { return mode_ == Mode::tapToToggle && vadEnabled_; }

    // Whether the trigger, arriving while a start still waits out its delay, abandons that start.
    static bool cancelsPendingStart(Trigger trigger, Mode mode);
    static Trigger trigger(HotKeyProcessor::Output output);

    bool operator==(const MicActivationPolicy&) const = default;

private:
    Mode mode_;
    bool vadEnabled_;
    bool isRecording_ = false;
};

}  // namespace quorlane
