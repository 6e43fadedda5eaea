#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/Reply.hpp"
#include "app/core/TranscriberFactory.hpp"
#include "base/Cancellation.hpp"
#include "base/Lifetime.hpp"
#include "base/TaskGroup.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/MicActivationPolicy.hpp"
#include "dictation/MicStartDelayPolicy.hpp"
#include "dictation/MicrophoneLevelReading.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/SttLiveInfo.hpp"
#include "dictation/VoiceStopSignal.hpp"

namespace quorlane {

class Clock;
class MainThread;
class Scheduler;

// Turns the window-search voice hotkey, the menu's voice search and a picker retry of a spoken
// search into one spoken query: decides when the microphone starts (the dictation's start delay,
// stretched for Bluetooth audio), records under the window-search microphone owner, lets the key
// or the end of speech stop it, shows the take in the dictation status indicator and transcribes
// it with the dictation's engine. Main thread only; the recording runs off it.
class VoiceSearchCapture {
public:
    template <class T>
    using Reply = std::function<void(T)>;

    struct Services {
        std::function<SpeechToTextConfiguration()> configuration;
        // The microphone as leased to window search; made on first use and kept. Null: none.
        std::function<std::shared_ptr<AudioCapturing>()> capture;
        std::function<bool()> microphoneGranted;
        std::function<void(Reply<bool> granted)> requestMicrophone;
        std::function<void()> openMicrophoneSettings;
        TranscriberFactory transcriberFactory;
        std::function<MicStartDelayPolicy::AudioState()> audioState;
        std::function<void(const SttLiveInfo& info)> showStatus;
        std::function<void(const MicrophoneLevelReading& reading)> showLevel;
        std::function<void()> warm;
        std::function<bool()> searchBusy;
        // Starts a voice window search, which asks this capture for the query.
        std::function<void()> startVoiceSearch;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<MainThread> mainThread;
        // Runs blocking work off the main thread; by default in the capture's own task group,
        // which its destruction stops and joins.
        std::function<void(std::function<void()> work)> runBlocking;
    };

    explicit VoiceSearchCapture(Services services);
    ~VoiceSearchCapture();
    VoiceSearchCapture(const VoiceSearchCapture&) = delete;
    VoiceSearchCapture& operator=(const VoiceSearchCapture&) = delete;

    void handleVoiceTrigger(MicActivationPolicy::Trigger trigger);
    void scheduleVoiceSearchStart();
    void beginVoiceSearchHotkeySession(std::optional<std::uint64_t> generation,
                                       const SpeechToTextConfiguration& configuration);
    void cancelPendingVoiceStart();
    void fireVoiceStop(VoiceStopSignal::Outcome outcome);
    // Records and transcribes one spoken query; answers the cleaned transcript or none.
    void acquireVoiceQuery(bool held, Reply<std::optional<std::string>> reply);

    bool pendingVoiceHeld() const { return pendingVoiceHeld_; }
    bool isActive() const { return policy_.has_value(); }
    bool hasPendingStart() const { return pendingStart_.has_value(); }

    // The start delay in seconds for a hotkey query.
    static double startDelay(const SpeechToTextConfiguration& configuration, bool bluetoothProtection);

private:
    SttLiveInfo recordingInfo(const SpeechToTextConfiguration& configuration, bool micLive) const;

    Services services_;
    std::optional<MicActivationPolicy> policy_;
    std::shared_ptr<VoiceStopSignal> stopSignal_;
    std::optional<Cancellation> pendingStart_;
    std::uint64_t pendingStartGeneration_ = 0;
    bool pendingVoiceHeld_ = false;
    MonotonicTime queryStartedAt_{};
    TaskGroup tasks_{"voice search capture"};
    Lifetime lifetime_;
};

}  // namespace quorlane
