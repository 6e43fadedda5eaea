#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "app/core/RetiredWindows.hpp"
#include "base/Lifetime.hpp"
#include "dictation/EngineRaceState.hpp"
#include "dictation/MicrophoneLevelReading.hpp"
#include "dictation/SttIndicatorState.hpp"
#include "dictation/SttLiveInfo.hpp"
#include "models/ModelStatus.hpp"

class QLabel;
class QTimer;
class QWidget;

namespace quorlane {

class Clock;
class MicrophoneLevelView;
class TransientPresentationLease;
class WindowDestructionWatching;

// The floating heads-up window of a dictation: the recording orb, the title with the recording
// time, engine and device lines, the level meter, the live text and the engine rows of a race;
// and short notices. It never takes focus and lets clicks through. A window another client
// destroys is made anew on the same state (shown again if it was showing). Main thread only.
class SttIndicator {
public:
    explicit SttIndicator(std::shared_ptr<Clock> clock, std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
    ~SttIndicator();
    SttIndicator(const SttIndicator&) = delete;
    SttIndicator& operator=(const SttIndicator&) = delete;

    void update(const SttLiveInfo& info);
    void updateMicrophoneLevel(const MicrophoneLevelReading& reading);
    void updateEngineRace(SpeechToTextBackend backend, EngineRaceState state);
    void updateModelStatus(const ModelStatus& status);
    // A press started nothing while the shown take transcribes (or fetches its model).
    void notePressDuringTake(const ModelStatus& takeModel);
    void setTranscriptProcessing(bool processing);
    void flashNotice(const std::string& text, double duration);
    void hide();

    QWidget* window() const;
    const SttIndicatorState& state() const { return state_; }
    // The text of each visible row, top down (for tests and screenshots).
    std::vector<std::string> visibleTexts() const;

private:
    void build();
    void windowLost();
    void relayout();
    void refreshLive();
    void applyOrb();
    void syncTicker();
    void tick();
    void show(bool bringToFront);

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<WindowDestructionWatching> destruction_;
    SttIndicatorState state_;
    QPointer<QWidget> window_;
    RetiredWindows retired_;  // destroyed windows' widgets, until they can go
    QWidget* orb_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* hint_;
    QLabel* device_;
    QLabel* deviceIcon_;  // the theme's microphone where no font draws the glyph
    QLabel* detail_;
    QLabel* partial_;
    MicrophoneLevelView* level_;
    std::vector<QLabel*> engineRows_;  // made on demand, reused, never removed
    QTimer* ticker_;
    std::unique_ptr<TransientPresentationLease> noticeLease_;
    Lifetime lifetime_;
};

}  // namespace quorlane
