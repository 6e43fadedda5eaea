/*
 * Holds what the dictation window shows and turns it into rows of text and an orb. Status updates
 * enter through update(), which picks the mode and says what to do with the window; level
 * readings, engine results, model status and notices then adjust that state. rows() builds the
 * visible lines from it for a given moment, so running times stay current without being stored.
 * The state carries over between calls, and hide() or the next take clears the parts that must not
 * leak into another dictation.
 */
#include "dictation/SttIndicatorState.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Clamp.hpp"
#include "dictation/MicrophoneInputHealth.hpp"
#include "models/ModelStorage.hpp"
#include "models/ShortReason.hpp"

namespace quorlane {

namespace {

std::string deviceLine(const SttLiveInfo& info) {
    if (info.format && info.format->deviceName) return "🎙 " + *info.format->deviceName;
    return "🎙 default input";
}

constexpr const char* firstRunHint = "First run loads on-device models (one-time — later runs are fast)";

// Endpoints load nothing here: their first run is as fast as any other.
bool loadsOnDeviceModels(const SttLiveInfo& info) {
    const auto inProcess = [](SpeechToTextBackend backend) {
        return std::ranges::find(inProcessSpeechBackends, backend) != inProcessSpeechBackends.end();
    };
    // In a race a single engine that runs in process is enough, since it alone makes the first run
    // slow.
    if (info.isHyper) return std::ranges::any_of(info.engines, inProcess);
    return inProcess(info.backend);
}

}  // namespace

SttIndicatorState::Orb SttIndicatorState::Orb::recording(OrbColor color, double level, double baseOpacity) {
    // Every non-finite level, infinity included, counts as silence. A level of 0.5 on a base
    // opacity of 0.65 gives an opacity of 0.825 and a scale of 1.055; a full level gives 1 and
    // 1.33.
    const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    return {color, baseOpacity + (1 - baseOpacity) * l, 0.78 + 0.55 * l, false};
}

SttIndicatorState::WindowAction SttIndicatorState::update(const SttLiveInfo& info, MonotonicTime now,
                                                          bool windowVisible) {
    // This gate comes before any field is touched, so an update that is not admitted leaves the
    // display as it was.
    if (!sequence_.admit(info)) return WindowAction::ignored;
    if (info.activity == SttActivity::idle) {
        hide();
        return WindowAction::hide;
    }
    bool newTake = false;
    if (info.activity == SttActivity::recording) {
        const bool sameStart = startedAt_ == info.startedAt;
        // hide() leaves mode_ alone but clears startedAt_, so the next recording still counts as
        // new through its differing start. Repeated statuses of one take share the start and do
        // not raise the window again.
        newTake = mode_ != Mode::recording || !sameStart;
        mode_ = Mode::recording;
        captureHealth_ = info.captureHealth;
        inputInterruptionCount_ = info.inputInterruptionCount;
        // Level readings can overtake the status that reports the microphone live.
        micLive_ = info.micLive || (sameStart && lastSample_.has_value());
        startedAt_ = info.startedAt;
        // Samples are dropped only when the start changes. Clearing them on each status would
        // throw the meter back in the middle of a take.
        if (!sameStart) {
            meter_.reset();
            lastSample_.reset();
            lastAudibleAt_.reset();
        }
        isHyperSession_ = info.isHyper;
        sessionEngines_ = info.engines;
        activeProfileName_ = info.profileName;
        baseTitle_ = recordingTitle();
        lastEngineName_ = std::string(displayName(info.backend));
        subtitle_ = info.isHyper ? fmt::format("⚡ comparing {} engines", info.engineCount) : subtitleText();
        hint_ = downloadHint(info);
        device_ = deviceLine(info);
        detail_ = micLive_ ? (info.format ? info.format->summary() : std::string())
                           : "waiting for the microphone to start…";
        partialTentative_.clear();
        if (info.partialPresentation) {
            partial_ = "Live preview · " + info.partialPresentation->committed;
            partialTentative_ = info.partialPresentation->tentative;
        } else if (info.partialTranscript) {
            partial_ = "Live preview · " + *info.partialTranscript;
        } else {
            partial_.clear();
        }
        orb_.pulse = false;
        // Runs last because it classifies the input from the start time, live flag and samples
        // settled above, and then sets the title and orb from that.
        refreshMicrophonePresentation(now);
    } else {
        resetMicrophoneMeter();
        // A press noted earlier is forgotten on entering transcription, but survives further
        // statuses while transcription is already under way.
        if (mode_ == Mode::recording || mode_ == Mode::notice) pressDuringTake_ = false;
        if (info.isHyper) {
            mode_ = Mode::transcribingHyper;
            baseTitle_ = fmt::format("Comparing {} engines…", info.engineCount);
            // The race view begins afresh here, so results noted earlier are dropped and the
            // running times count from now.
            raceStates_.clear();
            raceOrder_.clear();
            raceStartedAt_ = now;
        } else {
            mode_ = Mode::transcribingPlain;
            baseTitle_ = "Transcribing";
            lastEngineName_ = std::string(displayName(info.backend));
            subtitle_ = subtitleText();
        }
        device_ = deviceLine(info);
        detail_ = info.firstRun && loadsOnDeviceModels(info) ? firstRunHint : "";
        partial_.clear();
        partialTentative_.clear();
        orb_ = Orb{OrbColor::blue, 1, 1, true};
    }
    tickerWanted_ = true;
    // A new take comes to the front even when the window is already visible; otherwise the window
    // is shown only if it was hidden.
    if (newTake) return WindowAction::bringToFront;
    return windowVisible ? WindowAction::none : WindowAction::show;
}

void SttIndicatorState::updateMicrophoneLevel(const MicrophoneLevelReading& reading, MonotonicTime now) {
    // Readings can arrive after a take has ended or the next one has begun; matching the start
    // time keeps them off the wrong take.
    if (mode_ != Mode::recording || !startedAt_ || *startedAt_ != reading.recordingStartedAt) return;
    const auto sample = meter_.observe(reading);
    lastSample_ = sample;
    // A reading proves that the microphone runs, so the waiting text goes without another status
    // being needed.
    if (!micLive_) {
        micLive_ = true;
        detail_.clear();
    }
    // lastSample_ moves with every reading, this time only with audible ones. The classification
    // gets both, and so can tell a quiet input from one that sends nothing.
    if (sample.decibels >= MicrophoneLevelMeter::audibleDecibels) lastAudibleAt_ = sample.observedAt;
    refreshMicrophonePresentation(now);
}

bool SttIndicatorState::updateEngineRace(SpeechToTextBackend backend, EngineRaceState state, MonotonicTime) {
    // An engine takes its place at its first report and keeps it, so later states change the row
    // without moving it.
    if (std::find(raceOrder_.begin(), raceOrder_.end(), backend) == raceOrder_.end()) raceOrder_.push_back(backend);
    raceStates_[backend] = state;
    return mode_ == Mode::transcribingHyper;
}

bool SttIndicatorState::updateModelStatus(const ModelStatus& status, bool windowVisible) {
    // Stored even when nothing is redrawn, so the next subtitle that is built includes it. The
    // race view has no subtitle row, hence the early return.
    modelStatus_ = status;
    if (!windowVisible || mode_ == Mode::transcribingHyper) return false;
    subtitle_ = subtitleText();
    return true;
}

bool SttIndicatorState::notePressDuringTake(const ModelStatus& takeModel) {
    if (mode_ != Mode::transcribingPlain && mode_ != Mode::transcribingHyper) return false;
    // The runtime's status may be newer than the last one that reached the window.
    if (takeModel.kind == ModelStatus::Kind::downloading) modelStatus_ = takeModel;
    subtitle_ = subtitleText();
    pressDuringTake_ = true;
    return true;
}

// True means that the notice was taken. It may replace another notice or use a hidden window, and
// everything belonging to a take is cleared so that none of it shows beneath the text.
bool SttIndicatorState::flashNotice(const std::string& text, bool windowVisible) {
    // A notice never covers a shown dictation.
    if (mode_ != Mode::notice && windowVisible) return false;
    tickerWanted_ = false;
    orb_.pulse = false;
    startedAt_.reset();
    raceStates_.clear();
    raceOrder_.clear();
    raceStartedAt_.reset();
    isHyperSession_ = false;
    sessionEngines_.clear();
    activeProfileName_.reset();
    mode_ = Mode::notice;
    baseTitle_ = text;
    orb_.color = OrbColor::orange;
    subtitle_.clear();
    hint_.clear();
    device_.clear();
    detail_.clear();
    partial_.clear();
    partialTentative_.clear();
    return true;
}

bool SttIndicatorState::withdrawRefiningNotice() {
    // The text itself identifies the notice, so it must have been shown with exactly
    // refiningNotice; any other notice stays up.
    if (mode_ != Mode::notice || baseTitle_ != refiningNotice) return false;
    hide();
    return true;
}

// Clearing startedAt_ also shuts out late level readings, as updateMicrophoneLevel() needs it to
// be set.
void SttIndicatorState::hide() {
    tickerWanted_ = false;
    pressDuringTake_ = false;
    orb_.pulse = false;
    startedAt_.reset();
    modelStatus_ = ModelStatus::unknown();
    raceStates_.clear();
    raceOrder_.clear();
    raceStartedAt_.reset();
    isHyperSession_ = false;
    sessionEngines_.clear();
    resetMicrophoneMeter();
    orb_.opacity = 1;
    orb_.scale = 1;
}

void SttIndicatorState::tick(MonotonicTime now) {
    // A stalled input sends no readings, so only the passing of time can reveal it; this call
    // reclassifies without a new sample.
    if (mode_ == Mode::recording) refreshMicrophonePresentation(now);
}

std::string SttIndicatorState::recordingTitle() const {
    // A reported health other than listening decides the title outright. Listening, or no report,
    // falls through to the live flag, and interruptions take precedence over the Hyper Mode label.
    if (captureHealth_) {
        switch (*captureHealth_) {
            case CaptureHealth::starting: return "Starting microphone…";
            case CaptureHealth::interrupted: return "Input interrupted";
            case CaptureHealth::recovering: return "Recovering microphone…";
            case CaptureHealth::failed: return "Microphone unavailable";
            case CaptureHealth::listening: break;
        }
    }
    if (!micLive_) return "Starting microphone…";
    if (inputInterruptionCount_ >= 1) return fmt::format("Listening · {} input interruptions", inputInterruptionCount_);
    if (isHyperSession_) return "Listening · Hyper Mode";
    return "Listening";
}

std::string SttIndicatorState::subtitleText() const {
    std::string text = lastEngineName_;
    if (activeProfileName_) text += "  ·  profile " + *activeProfileName_;
    // The reason goes short, as in the tray: a path is one long word the row cannot wrap.
    if (modelStatus_.kind != ModelStatus::Kind::unknown) text += "  ·  model " + ShortReason::label(modelStatus_);
    return text;
}

std::string SttIndicatorState::title(MonotonicTime now) const {
    if (mode_ == Mode::recording && startedAt_) return baseTitle_ + "  ·  " + durationString(*startedAt_, now);
    // Only the plain mode names a download, since a race has no single engine to name.
    if (mode_ == Mode::transcribingPlain && modelStatus_.kind == ModelStatus::Kind::downloading)
        return fmt::format("Downloading the {} model…", lastEngineName_);
    return baseTitle_;
}

// The answer to a press made during the take replaces the general download hint. The percentage is
// left out when the fraction is missing or not finite.
std::string SttIndicatorState::transcribingHint() const {
    const bool downloading = mode_ == Mode::transcribingPlain && modelStatus_.kind == ModelStatus::Kind::downloading;
    if (downloading && pressDuringTake_) {
        const std::string far =
            modelStatus_.fraction && std::isfinite(*modelStatus_.fraction)
                ? fmt::format(" ({}%)", clampedPercent(*modelStatus_.fraction))
                : std::string();
        return fmt::format("Still downloading{} — the next take can start once this one is typed", far);
    }
    if (downloading) return "Your words are typed once it is ready · Esc cancels";
    if (pressDuringTake_) return "Still transcribing — the next take can start once this one is typed";
    return {};
}

std::string SttIndicatorState::downloadHint(const SttLiveInfo& info) {
    if (info.downloadBytesOnStop < 1 || info.isHyper) return {};
    return fmt::format("{} to download the {} model ({})", info.endsOnRelease ? "Release" : "Press again",
                       displayName(info.backend), ModelStorage::humanSize(info.downloadBytesOnStop));
}

// An elapsed time of 75.34 s rounds to 753 tenths: one minute and 153 tenths, shown as 1:15.3.
// Padding to four characters turns 5.2 into 05.2, and a negative or non-finite time shows as
// 0:00.0.
std::string SttIndicatorState::durationString(MonotonicTime since, MonotonicTime now) {
    double elapsed = secondsBetween(since, now);
    if (!std::isfinite(elapsed) || elapsed < 0) elapsed = 0;
    // Tenths first, so 59.96 s reads 1:00.0 and never 0:60.0.
    const long long tenths = std::llround(elapsed * 10);
    const long long minutes = tenths / 600;
    const double seconds = static_cast<double>(tenths - minutes * 600) / 10.0;
    return fmt::format("{}:{:04.1f}", minutes, seconds);
}

void SttIndicatorState::refreshMicrophonePresentation(MonotonicTime now) {
    if (mode_ != Mode::recording) return;
    inputState_ = MicrophoneInputHealth::classify(micLive_, lastSample_, lastAudibleAt_, startedAt_, now);
    // Set before the switch so that the stalled case can override it, and so that the normal title
    // returns once readings resume.
    baseTitle_ = recordingTitle();
    switch (inputState_.kind) {
        case MicrophoneInputState::Kind::live:
            orb_ = Orb::recording(OrbColor::red, inputState_.sample.normalizedLevel, 0.65);
            break;
        case MicrophoneInputState::Kind::silent:
            orb_ = Orb::recording(OrbColor::orange, inputState_.sample.normalizedLevel, 0.72);
            break;
        case MicrophoneInputState::Kind::waiting:
            // With a level of 0 the orb rests at its base opacity and a scale of 0.78; only the
            // colour tells a live microphone from one still starting.
            orb_ = Orb::recording(micLive_ ? OrbColor::red : OrbColor::gray, 0, 0.58);
            break;
        case MicrophoneInputState::Kind::stalled:
            baseTitle_ = "Audio input stalled";
            orb_ = Orb::recording(OrbColor::orange, 0, 0.8);
            break;
    }
}

void SttIndicatorState::resetMicrophoneMeter() {
    meter_.reset();
    lastSample_.reset();
    lastAudibleAt_.reset();
    inputState_ = MicrophoneInputState::waiting();
}

std::string SttIndicatorState::engineRowText(SpeechToTextBackend backend, const std::optional<EngineRaceState>& state,
                                             std::optional<MonotonicTime> raceStartedAt, MonotonicTime now) {
    const std::string name(displayName(backend));
    if (state) {
        switch (state->kind) {
            case EngineRaceState::Kind::finished: return fmt::format("✓  {}   {:.1f}s", name, state->seconds);
            case EngineRaceState::Kind::empty: return fmt::format("∅  {}   nothing ({:.1f}s)", name, state->seconds);
            case EngineRaceState::Kind::failed: return fmt::format("⚠  {}   failed", name);
            case EngineRaceState::Kind::running: break;
        }
    }
    // An engine without a state and one marked running share this line. The time is held at 0 when
    // no race start is known or when now lies before it.
    const double elapsed = raceStartedAt ? std::max(0.0, secondsBetween(*raceStartedAt, now)) : 0.0;
    return fmt::format("●  {}   {:.1f}s…", name, elapsed);
}

// The title always comes first, which contentHeight() relies on for its wider gap. Optional rows
// are left out when empty, so they take up no space.
std::vector<SttIndicatorState::Row> SttIndicatorState::rows(MonotonicTime now) const {
    std::vector<Row> rows{{RowKind::title, title(now), {}, RowTone::normal, 22}};
    auto add = [&rows](RowKind kind, const std::string& text) { rows.push_back({kind, text, {}, RowTone::normal, 18}); };
    switch (mode_) {
        case Mode::recording:
            add(RowKind::subtitle, subtitle_);
            if (!hint_.empty()) add(RowKind::hint, hint_);
            add(RowKind::device, device_);
            add(RowKind::detail, detail_);
            rows.push_back({RowKind::level, {}, {}, RowTone::normal, 30});
            if (!(partial_ + partialTentative_).empty()) {
                // With a height of 0 this row adds only its gap to contentHeight().
                rows.push_back({RowKind::partial, partial_, partialTentative_, RowTone::normal, 0});
            }
            if (isHyperSession_) {
                // While recording, the rows come from the session's engine list; during the race
                // they come from raceOrder_, so an engine appears there only after its first
                // report.
                for (const auto engine : sessionEngines_) {
                    rows.push_back({RowKind::engine, fmt::format("○  {}   queued", displayName(engine)), {},
                                    RowTone::pending, 18});
                }
            }
            break;
        case Mode::transcribingPlain:
            add(RowKind::subtitle, subtitle_);
            if (const auto hint = transcribingHint(); !hint.empty()) add(RowKind::hint, hint);
            add(RowKind::device, device_);
            if (!detail_.empty()) add(RowKind::detail, detail_);
            break;
        case Mode::transcribingHyper:
            if (const auto hint = transcribingHint(); !hint.empty()) add(RowKind::hint, hint);
            add(RowKind::device, device_);
            if (!detail_.empty()) add(RowKind::detail, detail_);
            for (const auto engine : raceOrder_) {
                const auto found = raceStates_.find(engine);
                const std::optional<EngineRaceState> state =
                    found == raceStates_.end() ? std::nullopt : std::optional(found->second);
                RowTone tone = RowTone::running;
                if (state && state->kind == EngineRaceState::Kind::finished) tone = RowTone::finished;
                if (state && state->kind == EngineRaceState::Kind::empty) tone = RowTone::empty;
                if (state && state->kind == EngineRaceState::Kind::failed) tone = RowTone::failed;
                rows.push_back({RowKind::engine, engineRowText(engine, state, raceStartedAt_, now), {}, tone, 18});
            }
            break;
        case Mode::notice: break;
    }
    return rows;
}

double SttIndicatorState::contentHeight(const std::vector<Row>& rows) {
    double offset = 16;
    for (std::size_t i = 0; i < rows.size(); ++i) offset += rows[i].height + (i == 0 ? 5 : 3);
    // Takes back the last row's gap and adds the bottom margin. A title of 22 and one row of 18
    // give 16 + 27 + 21 - 3 + 16 = 77.
    return offset - 3 + 16;
}

}  // namespace quorlane
