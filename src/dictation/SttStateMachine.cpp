/*
 * Turns dictation events into phase changes and at most one effect each. A take normally runs from
 * idle through recording to transcribing and back to idle. Stopping is the one step with a
 * decision of its own: stopRecording either drops a short clip or sends it on for transcription.
 * Failure, cancellation or loss of permission ends a take early, and a result that then arrives in
 * idle is ignored.
 */
#include "dictation/SttStateMachine.hpp"

#include <utility>

#include "base/Text.hpp"
#include "input/RecordingDecisionEngine.hpp"

namespace quorlane {

bool SttStateMachine::isBusy() const {
    return mode_.kind == Mode::Kind::recording || mode_.kind == Mode::Kind::transcribing;
}

SttActivity SttStateMachine::activity() const {
    switch (mode_.kind) {
        case Mode::Kind::recording: return SttActivity::recording;
        case Mode::Kind::transcribing: return SttActivity::transcribing;
        case Mode::Kind::idle:
        case Mode::Kind::needsMicPermission: return SttActivity::idle;
    }
    // Reaching this is undefined behaviour, so a new Mode kind needs its own case above.
    std::unreachable();
}

std::vector<SttEffect> SttStateMachine::reduce(const Event& event) {
    using EK = Event::Kind;
    using MK = Mode::Kind;
    // Copied before any case overwrites mode_: the permission case still needs the old phase to
    // know whether there is a capture to discard.
    const MK current = mode_.kind;

    switch (event.kind) {
        case EK::started:
            // Replaces any take in progress without discarding it: the runtime has just started,
            // so there is no capture to stop.
            if (event.granted) {
                mode_ = Mode::idle();
                return {};
            }
            mode_ = Mode::needsMicPermission();
            return {SttEffect::requestMicPermission()};

        case EK::micPermissionChanged:
            if (event.granted) {
                // A grant only lifts the permission block; a take already recording or
                // transcribing carries on.
                if (current == MK::needsMicPermission) mode_ = Mode::idle();
                return {};
            }
            mode_ = Mode::needsMicPermission();
            if (current == MK::recording || current == MK::transcribing) return {SttEffect::discardCapture()};
            return {};

        case EK::recordingStartRequested:
            // A press during transcription is dropped, not queued, and one without permission does
            // not ask for it again.
            if (current != MK::idle) return {};
            mode_ = Mode::recording(event.at);
            recordingConfiguration_ = configuration_;
            return {SttEffect::startCapture()};

        case EK::recordingStopRequested:
            if (current != MK::recording) return {};
            return stopRecording(event.at);

        case EK::transcriptReady:
            if (current != MK::transcribing) return {};
            // Idle comes before the blank check, so a take that yielded no text still ends and the
            // next can start.
            mode_ = Mode::idle();
            if (Text::isBlank(event.text)) return {};
            return {SttEffect::injectText(event.text)};

        case EK::transcriptChosen:
            if (current != MK::transcribing) return {};
            mode_ = Mode::idle();
            if (!event.selection || Text::isBlank(event.selection->text)) return {};
            return {SttEffect::injectSelectedTranscript(*event.selection)};

        case EK::configChanged:
            if (event.configuration) configuration_ = *event.configuration;
            return {};

        case EK::recordingStartFailed:
            if (current == MK::recording) mode_ = Mode::idle();
            return {};

        case EK::recordingCancelled:
            if (current != MK::recording && current != MK::transcribing) return {};
            // Also covers transcribing: a transcript arriving while idle is then dropped by the
            // phase checks above.
            mode_ = Mode::idle();
            return {SttEffect::discardCapture()};

        case EK::transcriptFailed:
            if (current == MK::transcribing) mode_ = Mode::idle();
            return {};
    }
    std::unreachable();
}

std::vector<SttEffect> SttStateMachine::stopRecording(MonotonicTime at) {
    const Configuration& settings = recordingConfiguration_ ? *recordingConfiguration_ : configuration_;
    // Decided before mode_ changes, because both outcomes replace the mode and reset startedAt.
    const auto decision = RecordingDecisionEngine::decide({
        .hotkey = settings.hotkey,
        .minimumKeyTime = settings.minimumKeyTime,
        .recordingStartTime = mode_.startedAt,
        .currentTime = at,
    });
    if (decision == RecordingDecisionEngine::Decision::discardShortRecording) {
        mode_ = Mode::idle();
        return {SttEffect::discardCapture()};
    }
    mode_ = Mode::transcribing();
    return {SttEffect::transcribeCapturedAudio()};
}

}  // namespace quorlane
