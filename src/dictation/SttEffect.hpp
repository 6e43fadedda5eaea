#pragma once

#include <optional>
#include <string>
#include <utility>

#include "dictation/TranscriptSelectionOutcome.hpp"

namespace quorlane {

// One thing the dictation runtime must do after a session event, in the order returned.
struct SttEffect {
    enum class Kind {
        injectText,                // post-process `text` and type it into the target application
        injectSelectedTranscript,  // type the chosen text, post-processed with the outcome's rewrite settings
        startCapture,              // start the microphone capture of the take
        transcribeCapturedAudio,   // stop the capture, keep the clip and transcribe it
        discardCapture,            // stop the capture and throw the audio away
        requestMicPermission,      // the microphone permission is missing; the runtime takes no action
    };

    Kind kind = Kind::startCapture;
    std::string text;                                 // injectText
    std::optional<TranscriptSelectionOutcome> selection;  // injectSelectedTranscript

    static SttEffect injectText(std::string text) { return {Kind::injectText, std::move(text), std::nullopt}; }
    static SttEffect injectSelectedTranscript(TranscriptSelectionOutcome outcome) {
        return {Kind::injectSelectedTranscript, {}, std::move(outcome)};
    }
    static SttEffect startCapture() { return {Kind::startCapture, {}, std::nullopt}; }
    static SttEffect transcribeCapturedAudio() { return {Kind::transcribeCapturedAudio, {}, std::nullopt}; }
    static SttEffect discardCapture() { return {Kind::discardCapture, {}, std::nullopt}; }
    static SttEffect requestMicPermission() { return {Kind::requestMicPermission, {}, std::nullopt}; }

    bool operator==(const SttEffect&) const = default;
};

}  // namespace quorlane
