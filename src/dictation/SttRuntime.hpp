#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Cancellation.hpp"
#include "base/Clock.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "base/Scheduler.hpp"
#include "base/SerialQueue.hpp"
#include "base/TaskGroup.hpp"
#include "dictation/AdaptiveMicStartDelay.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/ConsecutiveInsertion.hpp"
#include "dictation/DeliveryTurns.hpp"
#include "dictation/InsertionWitnessing.hpp"
#include "dictation/DictationAppProfile.hpp"
#include "dictation/DictationHotKeyIdentity.hpp"
#include "dictation/DictationPress.hpp"
#include "dictation/EngineRaceState.hpp"
#include "base/LatestGenerationGate.hpp"
#include "dictation/LivePartialPipeline.hpp"
#include "dictation/MicActivationPolicy.hpp"
#include "dictation/MicStartDelayPolicy.hpp"
#include "dictation/MicrophoneLevelReading.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "dictation/SttFailure.hpp"
#include "dictation/SttLiveInfo.hpp"
#include "dictation/SpokenWindow.hpp"
#include "transcript/StablePartialTranscript.hpp"
#include "dictation/SttStateMachine.hpp"
#include "dictation/TextInserting.hpp"
#include "dictation/Transcribing.hpp"
#include "transcript/TranscriptCandidate.hpp"
#include "transcript/TranscriptDelivery.hpp"
#include "transcript/TranscriptGroup.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingReviewOutcome.hpp"
#include "dictation/TranscriptSelectionOutcome.hpp"
#include "dictation/VoiceActivityDetector.hpp"
#include "dictation/VoiceCommand.hpp"
#include "input/EventTapping.hpp"
#include "input/HotKeyProcessor.hpp"
#include "models/ModelStatus.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

// The dictation feature's runtime: carries one take at a time from the hotkey to the inserted
// text. Key events are queued onto its serial queue, where the session state machine is reduced
// and its effects performed; everything that waits (the start delay, the target lookup, engines,
// the chooser, the rewrite, insertion) runs on the shared pool and comes back through the queue.
// Work of a take carries the take's generation and stops as soon as a newer take, a cancel or
// stop() moved the session gate on.
class SttRuntime final : public std::enable_shared_from_this<SttRuntime> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
        SpeechToTextBackend backend, const APIEndpointConfig& api, const std::optional<std::string>& language)>;

    enum class Latency { releaseHandling, hotkeyToLive };

    struct Dependencies {
        std::shared_ptr<EventTapping> tap;
        std::shared_ptr<AudioCapturing> capture;
        TranscriberFactory transcriberFactory;
        std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor;
        std::shared_ptr<TextInserting> inserter;
        // Where the inserter's text goes and which key presses were its own; may be empty.
        std::shared_ptr<InsertionWitnessing> insertionWitness;
        std::shared_ptr<MaintenanceTicking> maintenanceTicker;
        std::function<MicStartDelayPolicy::AudioState()> audioStateSnapshot;
        // The audio state with its input taken from a chosen microphone.
        std::function<MicStartDelayPolicy::AudioState(const std::string& uid, const MicStartDelayPolicy::AudioState&)>
            selectingInput;
        // Whether a backend's model is on disk (when the application has not reported yet).
        std::function<bool(SpeechToTextBackend)> isDownloadedOnDisk;
        // Whether the models folder answers a look now, within a short limit (called on the pool
        // before an on-device engine is prepared); none: it is not asked.
        std::function<bool()> modelsFolderAnswers;
        // Whether one of the application's own menus or modal dialogs held the keyboard at this
        // moment (or let it go just before): an Escape then closes that, not the take. Called on
        // the event tap's thread.
        std::function<bool(MonotonicTime)> ownWindowHoldsKeyboard;
        // Where a take holds its engines' model families while it runs, so that their files are
        // not deleted under it; none: takes hold nothing.
        std::shared_ptr<SpeechModelResourceRegistry> modelRegistry;
        // Stands in for the engines' preparation limits (tests shorten them).
        std::optional<double> preparationLimitSeconds;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Scheduler> scheduler;
        // The order takes deliver in, shared with the runtimes this one replaces and is replaced
        // by; none: the runtime keeps an order of its own.
        std::shared_ptr<DeliveryTurns> deliveryTurns;
    };

    // The runtime's reports and requests. Set them before start(); each may be empty. Requests
    // (those answering something, and the recovery, attempt and delivery hooks) block the calling
    // pool thread until answered, or until the take's stop token is requested (a cancelled take):
    // then they return their neutral answer at once. The others return at once. None is called
    // on the main thread.
    struct Hooks {
        std::function<void(const SttLiveInfo&)> onLiveInfoChanged;
        std::function<void(const MicrophoneLevelReading&)> onMicrophoneLevelChanged;
        std::function<void(const ModelStatus&)> onModelStatusChanged;
        std::function<void(SpeechToTextBackend, const ModelStatus&)> onEngineModelStatusChanged;
        std::function<void(SpeechToTextBackend, const EngineRaceState&)> onEngineRaceChanged;
        std::function<bool(const VoiceCommand&, std::stop_token)> onVoiceCommand;
        // A press starts a take: `take` names it, growing with each press in the process, so that
        // its insert attempt can ask where it was spoken.
        std::function<void(std::uint64_t take)> onDictationRecordingStarted;
        std::function<std::optional<DictationTargetContext>(std::stop_token)> resolveDictationTarget;
        std::function<void(const CapturedAudio&, const SpeechToTextConfiguration&, std::stop_token)>
            onRecoverableDictationAudio;
        std::function<void()> onDictationAudioRecoveryDiscarded;
        // The take whose audio was last handed to onRecoverableDictationAudio put its words in.
        std::function<void()> onDictationAudioLanded;
        // A press ended without audio of its own (a refused start, nothing heard, silence, too
        // short): audio kept from a take that landed goes, audio of one that did not stays.
        std::function<void()> onPressKeptNoAudio;
        std::function<void()> onInjectionFailed;
        // The hotkey was pressed while the last take is still being transcribed, so no take
        // started; `takeModel` is that take's model status (downloading while its model arrives).
        std::function<void(const ModelStatus& takeModel)> onPressDuringTake;
        // A take went wrong in a way the person should see; called once, when the take has ended.
        std::function<void(const SttFailure&)> onTakeFailed;
        // Answers where the take named at its press was spoken; its text goes there or nowhere.
        std::function<SpokenWindow(const std::string&, const SpeechToTextConfiguration&, std::uint64_t take,
                                   std::stop_token)>
            onTranscriptInsertAttempt;
        std::function<void(const TranscriptDelivery&, std::stop_token)> onTranscriptDelivery;
        std::function<void(bool)> onTranscriptProcessingChanged;
        std::function<std::optional<TranscriptSelectionOutcome>(
            const std::vector<TranscriptGroup>&, const std::vector<SpeechToTextBackend>&, const SpeechToTextConfiguration&,
            std::stop_token)>
            chooseTranscript;
        std::function<std::optional<TranscriptProcessingReviewOutcome>(
            const std::string&, const TranscriptProcessingConfiguration&, std::stop_token)>
            reviewTranscriptProcessing;
        std::function<void(Latency, double milliseconds)> recordLatency;
    };

    static constexpr double idleUnloadAfter = 300;         // seconds without engine use
    static constexpr double raceReadinessSeconds = 5;
    static constexpr int maximumInputRecoveries = 2;
    // A microphone start that takes longer than this was kept waiting by the sound server.
    static constexpr double stalledStartSeconds = 1;
    // A press held this long whose running microphone sent no buffer is told the microphone is not
    // working, counted from the press: the start delay is part of what the person held.
    static constexpr double silentMicrophoneSeconds = 1;
    // ...provided the microphone ran this long (its first buffer comes within some 50 ms).
    static constexpr double silentMicrophoneRunSeconds = 0.5;
    // A release while the sound server has kept the start waiting this long, or the start delay
    // when that is longer, is told that the server is not answering.
    static constexpr double unansweredStartSeconds = 0.25;
    // What the engine's row says after a transcription ran past its time limit.
    static constexpr std::string_view transcriptionTimedOutReason = "the last transcription timed out";
    // Why a take of an on-device engine ended at once, its audio kept.
    static constexpr std::string_view modelsFolderSilentReason = "the models folder does not answer";

    // How long stop() waits for the runtime's queue to take the stop.
    static constexpr std::chrono::milliseconds stopQueueLimit{1500};

    static std::shared_ptr<SttRuntime> make(const SpeechToTextConfiguration& configuration, Dependencies dependencies);
    SttRuntime(Passkey, const SpeechToTextConfiguration& configuration, Dependencies dependencies);
    ~SttRuntime();
    SttRuntime(const SttRuntime&) = delete;
    SttRuntime& operator=(const SttRuntime&) = delete;

    Hooks hooks;

    // What stop() does with a take under way.
    enum class TakeInFlight {
        // The take is the person's words: a recording ends with what it has, and the take is
        // transcribed and delivered after stop() returned; the runtime lives until then.
        finish,
        // Dropped at once (the application quits).
        cancel,
    };

    bool start();
    void stop(TakeInFlight take = TakeInFlight::finish);
    // What became of the take a stop(finish) let go on (any thread): none (there was none, or it
    // ended with its words in or with nothing of the person's to lose), still under way, its text
    // with the inserter (whose own account says whether it went in), or ended without its words
    // landing.
    enum class FinishingTake { none, underWay, withInserter, lost };
    FinishingTake finishingTake() const;
    void apply(const SpeechToTextConfiguration& configuration);
    void cancelPracticeTake(const std::string& targetBundleIdentifier);
    void cancelCurrentTake();
    void modelsDidChange();
    void updateAvailableSpeechBackends(const std::set<SpeechToTextBackend>& backends,
                                       const std::optional<std::string>& language);

    // Waits until the work queued on the runtime queue so far has run (for tests).
    void flush();

private:
    struct PreparationIdentity {
        std::vector<SpeechToTextBackend> backends;
        std::optional<std::string> language;
        APIEndpointConfig api;
        bool operator==(const PreparationIdentity&) const = default;
    };
    // The engines' usable transcripts of one race; whoever claims them first resolves the take.
    class RaceCollector {
    public:
        void add(TranscriptCandidate candidate) {
            std::lock_guard lock(mutex_);
            candidates_.push_back(std::move(candidate));
        }
        std::optional<std::vector<TranscriptCandidate>> claim() {
            std::lock_guard lock(mutex_);
            if (claimed_) return std::nullopt;
            claimed_ = true;
            return candidates_;
        }

    private:
        std::mutex mutex_;
        std::vector<TranscriptCandidate> candidates_;
        bool claimed_ = false;
    };

    // Gates, read from any thread.
    bool isEnabled() const;
    bool isCurrent(std::uint64_t generation) const;
    void post(std::function<void(SttRuntime&)> work);
    // Runs `action` on the queue while the runtime is enabled and the take is current.
    void publish(std::uint64_t generation, std::function<void(SttRuntime&)> action);
    void send(SttStateMachine::Event event, std::uint64_t generation,
              std::optional<std::vector<SpeechTranscriptResult>> recognition);
    // Ends the take without text and tells why once it has ended.
    void failTake(std::uint64_t generation, SttFailure failure);
    // The engines gave no words: a take with speech says so, one of silence ends quietly.
    void endWithoutWords(std::uint64_t generation);

    // stop()'s work on the queue; answers whether a take goes on after it.
    bool stopOnQueue(TakeInFlight take);
    // Everything of a take after a stop has ended: the rest of the stop runs (queue).
    void takeSettled(std::uint64_t generation);
    void finishStop();

    // Core (queue).
    void reduceAndEmit(const SttStateMachine::Event& event);
    const SpeechToTextConfiguration& takeConfiguration() const;
    std::vector<SpeechToTextBackend> activeEngineBackends() const;
    bool cancelPendingRecordingStart();
    bool idleMode() const;
    SttLiveInfo liveInfo(SttActivity activity) const;

    // Hotkeys and the start (queue).
    void handle(const InputEvent& event);
    // `escapeIsOurs`: an Escape went to one of the application's own menus or dialogs.
    void processKey(const KeyEvent& key, MonotonicTime at, bool escapeIsOurs);
    void handleHotKeyOutput(HotKeyProcessor::Output output, MonotonicTime at);
    void scheduleRecordingStart(MonotonicTime at, bool requireStillHeld);
    // The start delay's decision once the audio state is known, or none when the sound server
    // did not answer by the press's deadline.
    void decideRecordingStart(std::uint64_t generation, MonotonicTime at, bool requireStillHeld,
                              std::optional<MicStartDelayPolicy::AudioState> audio);
    // Where every press ends: says what the person must be told, once (queue).
    void endPress(DictationPress::Ending ending, std::optional<SttFailure> failure = std::nullopt,
                  std::optional<CaptureStartFailure> startFailure = std::nullopt);
    void commitRecordingStart(MonotonicTime at, bool requireStillHeld);
    // A press while the last take is still being transcribed starts nothing: says so; false when
    // the press may start a take.
    bool refusePressDuringTake();
    void finalizeTranscriptionNow();
    // Tells the insertion whether the dictation key is held now (queue).
    void reportKeyHeld();

    // Effects (queue).
    void perform(const std::vector<SttEffect>& effects);
    bool startCapture();
    void transcribeCapturedAudio();
    void discardCapture();
    void beginTranscriptInsertion(const std::string& text, const SpeechToTextConfiguration& configuration);

    // Capture monitoring (queue unless said).
    void installCaptureObservers(std::uint64_t generation);
    void installMicrophoneMetering(std::uint64_t generation, std::uint64_t input);
    void installVADIfToggling(std::uint64_t generation, std::uint64_t input);
    void feedVAD(float rms, std::uint64_t generation, std::uint64_t input);  // audio thread
    void removeCaptureHandlers();
    void updateCaptureHealth(CaptureHealth health);
    void emitMicLive();
    void recoverInput(std::uint64_t generation);
    void armSafetyStop(std::uint64_t generation);

    // Live partial preview (queue).
    void startLivePartialPreview(MonotonicTime recordingStartedAt);
    void emitPartialTranscript(const std::string& text, MonotonicTime recordingStartedAt);
    void publishPartialTranscript(const std::string& text, MonotonicTime recordingStartedAt);
    std::shared_ptr<LivePartialPipeline> takeLivePartialPreview();
    void stopLivePartialPreview();
    bool recordingSince(MonotonicTime startedAt) const;

    // Transcription (pool).
    void transcribeTake(std::uint64_t generation, SpeechToTextConfiguration configuration,
                        std::shared_ptr<Transcribing> engine, std::vector<std::shared_ptr<Transcribing>> hyper,
                        std::shared_ptr<RaceCollector> collector, std::vector<CapturedAudio> segments,
                        std::shared_ptr<std::shared_future<std::optional<CapturedAudio>>> recovery,
                        std::stop_token stop, std::stop_token choice);
    void transcribeSingle(std::uint64_t generation, const SpeechToTextConfiguration& configuration,
                          const std::shared_ptr<Transcribing>& engine, const std::shared_ptr<const CapturedAudio>& clip,
                          bool audioKept, std::stop_token stop);
    void race(const std::vector<std::shared_ptr<Transcribing>>& engines, const std::shared_ptr<const CapturedAudio>& clip,
              const std::shared_ptr<RaceCollector>& collector, std::uint64_t generation, std::stop_token stop);
    void resolveAndSend(std::vector<TranscriptCandidate> candidates, const std::vector<std::shared_ptr<Transcribing>>& engines,
                        const SpeechToTextConfiguration& configuration, std::uint64_t generation,
                        std::stop_token choice);
    void deliver(std::string text, SpeechToTextConfiguration configuration, std::uint64_t generation,
                 std::uint64_t take, std::optional<VoiceCommand> command, std::vector<SpeechTranscriptResult> recognition,
                 int interruptions, std::stop_token stop);
    // Delivers once the takes before this one have ended their deliveries; a stop (the take's or
    // the runtime's) that comes first ends the wait and the take is not delivered.
    void deliverInTurn(DeliveryTurns::Turn turn, std::string text, SpeechToTextConfiguration configuration,
                       std::uint64_t generation, std::uint64_t take, std::optional<VoiceCommand> command,
                       std::vector<SpeechTranscriptResult> recognition, int interruptions, std::stop_token stop,
                       std::stop_token group);

    // The take's hold on its engines' model families (queue).
    void holdTakeEngines();
    void releaseTakeHolds();

    // Engines (queue).
    bool modelAvailable(SpeechToTextBackend backend, const std::optional<std::string>& language) const;
    // The bytes the take's single engine must fetch before it can transcribe; 0 when its model is
    // here (or a race of downloaded engines runs).
    std::int64_t pendingDownloadBytes() const;
    void syncEngines(const SpeechToTextConfiguration& configuration);
    void emitUnloadedModelStatus(const SpeechToTextConfiguration& configuration);
    void prewarmInstalledEngines(const SpeechToTextConfiguration& configuration);
    void unloadAllEngines(const std::string& reason);
    void idleSweep(WallTime tick);
    void unloadInBackground(std::vector<std::shared_ptr<Transcribing>> engines);

    const Dependencies dependencies_;
    SerialQueue queue_;

    mutable std::mutex gateMutex_;
    bool runtimeEnabled_ = false;
    // The take a stop let go on: its work stays current while the runtime is stopped.
    std::optional<std::uint64_t> finishingGeneration_;
    bool finishingTakeLost_ = false;  // that take ended and its words did not land
    std::optional<std::uint64_t> insertingGeneration_;  // the take whose text the inserter has
    LatestGenerationGate sessionGate_;
    LatestGenerationGate preparationGate_;

    // Queue-confined.
    HotKeyProcessor hotKey_;
    DictationHotKeyIdentity hotKeyIdentity_;
    SttStateMachine machine_;
    SttActivity lastEmittedActivity_ = SttActivity::idle;
    bool didFirstTranscribeThisLaunch_ = false;
    std::uint64_t liveInfoSeq_ = 0;
    std::shared_ptr<Transcribing> defaultEngine_;
    std::optional<std::string> defaultEngineLanguage_;
    APIEndpointConfig defaultEngineAPI_;
    std::vector<std::shared_ptr<Transcribing>> hyperEngines_;
    std::optional<std::string> hyperEngineLanguage_;
    std::optional<std::set<SpeechToTextBackend>> availableSpeechBackends_;
    std::optional<std::string> availableSpeechLanguage_;
    std::optional<SpeechToTextConfiguration> sessionConfiguration_;
    std::optional<std::string> sessionProfileName_;
    std::uint64_t sessionGeneration_ = 0;
    std::vector<SpeechTranscriptResult> sessionRecognition_;
    std::optional<std::string> sessionTargetBundleIdentifier_;
    std::optional<std::pair<std::uint64_t, std::string>> cancelledPendingTarget_;
    std::stop_source insertionStop_;
    std::stop_source transcribeStop_;
    // Ends a transcript choice still open: requested when the take is cancelled or replaced, but
    // not when the person finalizes the race early (that only stops the transcription).
    std::stop_source choiceStop_;
    CaptureHealth captureHealth_ = CaptureHealth::starting;
    std::vector<CapturedAudio> recoverySegments_;
    std::shared_ptr<std::shared_future<std::optional<CapturedAudio>>> captureRecovery_;
    int inputInterruptionCount_ = 0;
    int recoveryHealthyBuffers_ = 0;
    std::uint64_t inputGeneration_ = 0;
    std::shared_ptr<RaceCollector> raceCollector_;
    std::optional<PreparationIdentity> preparationIdentity_;
    std::optional<PreparationIdentity> preparedResourceIdentity_;
    std::set<SpeechToTextBackend> preparedBackends_;
    std::stop_source preparationStop_;
    std::optional<Cancellation> pendingStartTask_;
    std::vector<UUID> takeHolds_;
    std::int64_t downloadBytesOnStop_ = 0;  // of the take being recorded
    ModelStatus takeModelStatus_;           // of the take being transcribed
    std::optional<SttFailure> takeFailure_;  // reported when the take ends
    std::optional<CaptureStartFailure> captureStartFailure_;  // of a start the take ends with
    std::optional<MonotonicTime> captureStartedAt_;  // when the take's microphone started running
    bool takeKeptAudio_ = false;  // the take's clip was handed over for reprocessing
    bool takeHadSpeech_ = false;  // the take's clip holds speech, not only a quiet room
    bool silentAtStop_ = false;   // the microphone had sent nothing when the recording ended
    // The person holds the dictation key down: the program's own keystrokes wait for its release.
    bool keyHeldReported_ = false;
    // The press being started or recorded, until it has ended in what the person sees.
    std::optional<DictationPress> press_;
    MonotonicTime pressedAt_{};  // when that press came
    // The target lookup of this start generation is under way.
    std::optional<std::uint64_t> committingGeneration_;
    // Set while that lookup waits for the microphone's sound server, since `commitAskedAt_`.
    std::shared_ptr<std::atomic<bool>> awaitingSoundServer_;
    MonotonicTime commitAskedAt_{};
    // This runtime started the capture running now: only then may its stop end it or clear its
    // handlers (the capture is shared with the runtime that replaces this one).
    bool ownsCapture_ = false;
    std::optional<std::uint64_t> deliveringGeneration_;  // a delivery under way
    // Takes are delivered in the order their recordings ended, each after the one before it has
    // ended (a new press ends none). The take being transcribed holds its turn here until its
    // delivery takes it over; a take that ends without a delivery lets it go.
    const std::shared_ptr<DeliveryTurns> deliveryTurns_;
    DeliveryTurns::Turn takeTurn_;
    // The take of the last press, and the one of the take being transcribed (its turn's).
    std::uint64_t pressTake_ = 0;
    std::uint64_t turnTake_ = 0;
    // Keeps a stopped runtime alive until the take it let finish has delivered.
    std::shared_ptr<SttRuntime> finishingHold_;
    std::uint64_t pendingStartGeneration_ = 0;
    std::optional<MonotonicTime> lastEngineUseAt_;
    AdaptiveMicStartDelay adaptiveDelay_;
    bool pendingStartProtected_ = false;
    bool startedUnderProtection_ = false;
    std::optional<MonotonicTime> activationRequestedAt_;
    MicActivationPolicy activation_;
    Cancellation safetyStop_;

    std::shared_ptr<LivePartialPipeline> livePartialPreview_;
    std::uint64_t livePartialGeneration_ = 0;
    std::optional<std::string> latestPartialTranscript_;
    StablePartialTranscript stablePartial_{4096, 8};
    std::optional<std::string> pendingPartialTranscript_;
    std::optional<MonotonicTime> lastPartialEmissionAt_;
    std::optional<Cancellation> partialEmission_;

    std::mutex vadLock_;
    std::optional<VoiceActivityDetector> vad_;

    // Where the last take's text went in; written by insertions (pool) and input (queue).
    std::mutex insertionLock_;
    ConsecutiveInsertion consecutiveInsertion_;

    // The runtime's work on the shared pool; stop() ends and joins it. Last, so that it is
    // joined before the members its work may still read go away.
    TaskGroup tasks_{"dictation"};
};

}  // namespace quorlane
