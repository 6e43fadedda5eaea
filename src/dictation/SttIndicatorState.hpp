#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "dictation/CaptureHealth.hpp"
#include "dictation/EngineRaceState.hpp"
#include "dictation/MicrophoneInputState.hpp"
#include "dictation/MicrophoneLevelMeter.hpp"
#include "dictation/MicrophoneLevelReading.hpp"
#include "dictation/SttLiveInfo.hpp"
#include "models/ModelStatus.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// What the dictation status indicator shows, kept apart from its window: the mode, the take it
// shows (identified by its start time), the microphone's state, the engine race and notices.
// Operations answer what the window must do; texts and rows are read back for a given moment.
// Main thread only; no timers of its own (the window ticks it and runs the notice lease).
class SttIndicatorState {
public:
    enum class Mode { recording, transcribingPlain, transcribingHyper, notice };
    enum class OrbColor { red, orange, gray, blue };
    enum class RowKind { title, subtitle, hint, device, detail, level, partial, engine };
    enum class RowTone { normal, finished, empty, failed, running, pending };
    // `ignored`: a stale status changed nothing.
    enum class WindowAction { ignored, none, show, bringToFront, hide };

    struct Orb {
        OrbColor color = OrbColor::red;
        double opacity = 1;
        double scale = 1;
        bool pulse = false;  // the transcribing pulse runs instead of the level
        // The orb of a recording at `level` (clamped to 0...1) over `baseOpacity`.
        static Orb recording(OrbColor color, double level, double baseOpacity);
        bool operator==(const Orb&) const = default;
    };
    struct Row {
        RowKind kind = RowKind::title;
        std::string text;
        std::string tentative;  // partial: the words shown in the secondary colour
        RowTone tone = RowTone::normal;
        double height = 18;     // partial: 0, measured by the view
        bool operator==(const Row&) const = default;
    };

    static constexpr double liveTextWidth = 356;
    static constexpr std::string_view refiningNotice = "Refining transcript…";

    WindowAction update(const SttLiveInfo& info, MonotonicTime now, bool windowVisible);
    void updateMicrophoneLevel(const MicrophoneLevelReading& reading, MonotonicTime now);
    // True when the rows changed (a race is shown).
    bool updateEngineRace(SpeechToTextBackend backend, EngineRaceState state, MonotonicTime now);
    bool updateModelStatus(const ModelStatus& status, bool windowVisible);
    // The hotkey was pressed while the shown take is still transcribing (or fetching its model):
    // no take started, and a row says why. True when the rows changed.
    bool notePressDuringTake(const ModelStatus& takeModel);
    // False when a shown dictation keeps the window: the notice is dropped.
    bool flashNotice(const std::string& text, bool windowVisible);
    // True when the rewrite notice was withdrawn (the window hides).
    bool withdrawRefiningNotice();
    void hide();
    void tick(MonotonicTime now);

    Mode mode() const { return mode_; }
    bool tickerWanted() const { return tickerWanted_; }
    std::string title(MonotonicTime now) const;
    std::vector<Row> rows(MonotonicTime now) const;
    Orb orb() const { return orb_; }
    MicrophoneInputState inputState() const { return inputState_; }
    const ModelStatus& modelStatus() const { return modelStatus_; }
    std::uint64_t lastAppliedSeq() const { return sequence_.lastApplied(); }

    // "m:ss.s" of the time since `since`; a negative difference counts as 0.
    static std::string durationString(MonotonicTime since, MonotonicTime now);
    // "Release to download the Parakeet model (714 MB)" for a take whose engine has no model yet;
    // empty when nothing is to be fetched.
    static std::string downloadHint(const SttLiveInfo& info);
    // The row under a transcribing take's subtitle: what its download means, or why a press
    // started nothing; empty when there is nothing to say.
    std::string transcribingHint() const;
    static std::string engineRowText(SpeechToTextBackend backend, const std::optional<EngineRaceState>& state,
                                     std::optional<MonotonicTime> raceStartedAt, MonotonicTime now);
    // The window's content height for rows whose measured heights are filled in.
    static double contentHeight(const std::vector<Row>& rows);

private:
    std::string recordingTitle() const;
    std::string subtitleText() const;
    void refreshMicrophonePresentation(MonotonicTime now);
    void resetMicrophoneMeter();

    Mode mode_ = Mode::recording;
    bool micLive_ = false;
    std::optional<CaptureHealth> captureHealth_;
    int inputInterruptionCount_ = 0;
    std::optional<MonotonicTime> startedAt_;
    std::string baseTitle_;
    ModelStatus modelStatus_;
    std::string lastEngineName_;
    MicrophoneLevelMeter meter_;
    std::optional<MicrophoneLevelSample> lastSample_;
    std::optional<MonotonicTime> lastAudibleAt_;
    std::map<SpeechToTextBackend, EngineRaceState> raceStates_;
    std::vector<SpeechToTextBackend> raceOrder_;
    std::optional<MonotonicTime> raceStartedAt_;
    bool isHyperSession_ = false;
    std::vector<SpeechToTextBackend> sessionEngines_;
    std::optional<std::string> activeProfileName_;
    SttLiveInfoSequenceGate sequence_;
    bool tickerWanted_ = false;
    bool pressDuringTake_ = false;  // a press while this take transcribes started nothing

    std::string subtitle_;
    std::string hint_;  // what ending the take will do beyond transcribing (a download)
    std::string device_;
    std::string detail_;
    std::string partial_;
    std::string partialTentative_;
    MicrophoneInputState inputState_;
    Orb orb_;
};

}  // namespace quorlane
