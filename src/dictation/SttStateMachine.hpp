#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/SttActivity.hpp"
#include "dictation/SttEffect.hpp"
#include "dictation/TranscriptSelectionOutcome.hpp"

namespace quorlane {

// The pure core of a dictation session: the settings in force, the phase of the current take and
// the settings captured when the take began. Each event moves the phase and yields the effects the
// owner performs in order. No clock, device or thread: instants arrive with the events. An event
// that does not apply in the current phase changes nothing and yields nothing.
//
// An unsynchronised value: its one owner (the dictation runtime) uses it on its serial queue.
class SttStateMachine {
public:
    using Configuration = SpeechToTextConfiguration;

    struct Mode {
        enum class Kind {
            recording,           // a take is being recorded since `startedAt`
            needsMicPermission,  // no take can start
            idle,                // ready for a take
            transcribing,        // the finished clip is being turned into text
        };

        Kind kind = Kind::needsMicPermission;
        MonotonicTime startedAt{};  // recording only

        static Mode recording(MonotonicTime startedAt) { return {Kind::recording, startedAt}; }
        static Mode needsMicPermission() { return {Kind::needsMicPermission, {}}; }
        static Mode idle() { return {Kind::idle, {}}; }
        static Mode transcribing() { return {Kind::transcribing, {}}; }

        bool operator==(const Mode& other) const {
            return kind == other.kind && (kind != Kind::recording || startedAt == other.startedAt);
        }
    };

    struct Event {
        enum class Kind {
            started,                  // `granted`: the microphone permission at start
            micPermissionChanged,     // `granted`: the new permission state
            recordingStartRequested,  // `at`
            recordingStopRequested,   // `at`
            transcriptReady,          // `text`: the single engine's or the agreed text
            transcriptChosen,         // `selection`: the chooser's outcome
            configChanged,            // `configuration`: the new settings
            recordingStartFailed,
            recordingCancelled,
            transcriptFailed,
        };

        Kind kind = Kind::recordingCancelled;
        bool granted = false;
        MonotonicTime at{};
        std::string text;
        std::optional<TranscriptSelectionOutcome> selection;
        std::optional<Configuration> configuration;

        static Event started(bool micGranted) { return make(Kind::started, micGranted); }
        static Event micPermissionChanged(bool granted) { return make(Kind::micPermissionChanged, granted); }
        static Event recordingStartRequested(MonotonicTime at) { return timed(Kind::recordingStartRequested, at); }
        static Event recordingStopRequested(MonotonicTime at) { return timed(Kind::recordingStopRequested, at); }
        static Event transcriptReady(std::string text) {
            Event e;
            e.kind = Kind::transcriptReady;
            e.text = std::move(text);
            return e;
        }
        static Event transcriptChosen(TranscriptSelectionOutcome outcome) {
            Event e;
            e.kind = Kind::transcriptChosen;
            e.selection = std::move(outcome);
            return e;
        }
        static Event configChanged(Configuration configuration) {
            Event e;
            e.kind = Kind::configChanged;
            e.configuration = std::move(configuration);
            return e;
        }
        static Event recordingStartFailed() { return make(Kind::recordingStartFailed, false); }
        static Event recordingCancelled() { return make(Kind::recordingCancelled, false); }
        static Event transcriptFailed() { return make(Kind::transcriptFailed, false); }

        bool operator==(const Event&) const = default;

    private:
        static Event make(Kind kind, bool granted) {
            Event e;
            e.kind = kind;
            e.granted = granted;
            return e;
        }
        static Event timed(Kind kind, MonotonicTime at) {
            Event e;
            e.kind = kind;
            e.at = at;
            return e;
        }
    };

    // Starts in `needsMicPermission`; the runtime sends `started(true)` once it runs.
    explicit SttStateMachine(Configuration configuration) : configuration_(std::move(configuration)) {}

    // Applies one event in place; returns at most one effect.
    std::vector<SttEffect> reduce(const Event& event);

    const Configuration& configuration() const { return configuration_; }
    const Mode& mode() const { return mode_; }
    bool isBusy() const;
    SttActivity activity() const;

private:
    std::vector<SttEffect> stopRecording(MonotonicTime at);

    Configuration configuration_;
    Mode mode_ = Mode::needsMicPermission();
    // The settings when the current (or last) take began: a settings change during a take must
    // not change how that take ends.
    std::optional<Configuration> recordingConfiguration_;
};

}  // namespace quorlane
