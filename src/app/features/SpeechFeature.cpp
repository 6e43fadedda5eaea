#include "app/features/SpeechFeature.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/features/OwnWindowKeyboardWatch.hpp"
#include "app/coordinator/DictationControlling.hpp"
#include "app/indicator/SttIndicator.hpp"
#include "app/core/QtMainThread.hpp"
#include "appmodel/SupportTelemetry.hpp"
#include "base/Log.hpp"
#include "base/Request.hpp"
#include "dictation/SttRuntime.hpp"
#include "models/ModelStorage.hpp"
#include "models/ModelDiskLocator.hpp"
#include "platform/pulse/PulseSystemAudioOutputMonitor.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

namespace {

// The dictation runtime as the feature host and the coordinator drive it.
class SpeechFeatureRuntime final : public DictationControlling {
public:
    explicit SpeechFeatureRuntime(std::shared_ptr<SttRuntime> runtime) : runtime_(std::move(runtime)) {}
    ~SpeechFeatureRuntime() override;

    bool start() override { return runtime_->start(); }
    void stop() override { runtime_->stop(); }
    void shutdown() override;
    void finishTakeAtQuit(std::chrono::milliseconds bound, std::function<void(DictationAtQuit)> settled) override;
    void apply(const Configuration& configuration) override { runtime_->apply(configuration.speechToText); }
    void cancelPracticeTake(const std::string& targetApplicationIdentity) override {
        runtime_->cancelPracticeTake(targetApplicationIdentity);
    }
    void modelsDidChange() override { runtime_->modelsDidChange(); }
    void cancelCurrentTake() override { runtime_->cancelCurrentTake(); }
    void updateAvailableSpeechBackends(const std::set<SpeechToTextBackend>& backends,
                                       const std::optional<std::string>& language) override {
        runtime_->updateAvailableSpeechBackends(backends, language);
    }

private:
    enum class Quitting { no, waitingForTake, ended };

    bool takeGoingOn() const;
    // The quit's wait for the take is over: a take still going is dropped, and one lost is said.
    void endTakeAtQuit();

    std::shared_ptr<SttRuntime> runtime_;
    Quitting quitting_ = Quitting::no;
    std::function<void(DictationAtQuit)> settled_;
    std::chrono::steady_clock::time_point takeDeadline_;
    std::unique_ptr<QTimer> takeWatch_;
};

SpeechFeatureRuntime::~SpeechFeatureRuntime() {
    // Let go in the middle of the quit's wait: the take ends now, and the quit is told.
    if (quitting_ == Quitting::waitingForTake) endTakeAtQuit();
}

bool SpeechFeatureRuntime::takeGoingOn() const {
    const auto state = runtime_->finishingTake();
    return state == SttRuntime::FinishingTake::underWay || state == SttRuntime::FinishingTake::withInserter;
}

// At quit the take under way is the person's words: it gets the quit's bound to land (the event
// loop goes on meanwhile, since its paste goes through the main thread), and one that does not
// land is named in the quit notice. A take whose text the inserter already has is the insertion's
// to name, with the pastes it still owes. Whether it landed is looked at on a timer of the event
// loop: the quit waits on no loop of its own.
void SpeechFeatureRuntime::finishTakeAtQuit(std::chrono::milliseconds bound,
                                            std::function<void(DictationAtQuit)> settled) {
    if (quitting_ != Quitting::no) {
        settled(DictationAtQuit::nothingLost);  // said once, to the first who asked
        return;
    }
    quitting_ = Quitting::waitingForTake;
    settled_ = std::move(settled);
    runtime_->stop(SttRuntime::TakeInFlight::finish);
    if (!takeGoingOn() || bound <= std::chrono::milliseconds::zero() || QCoreApplication::instance() == nullptr) {
        endTakeAtQuit();
        return;
    }
    Log::app().info("quitting: the dictation under way gets {} ms to land", bound.count());
    takeDeadline_ = std::chrono::steady_clock::now() + bound;
    takeWatch_ = std::make_unique<QTimer>();
    QObject::connect(takeWatch_.get(), &QTimer::timeout, takeWatch_.get(), [this] {
        if (!takeGoingOn() || std::chrono::steady_clock::now() >= takeDeadline_) endTakeAtQuit();
    });
    takeWatch_->start(20);
}

void SpeechFeatureRuntime::endTakeAtQuit() {
    using FinishingTake = SttRuntime::FinishingTake;
    quitting_ = Quitting::ended;
    if (takeWatch_) takeWatch_->stop();  // not destroyed here: this may run in its own timeout
    const FinishingTake left = runtime_->finishingTake();
    if (left == FinishingTake::underWay || left == FinishingTake::withInserter)
        runtime_->stop(SttRuntime::TakeInFlight::cancel);
    DictationAtQuit said = DictationAtQuit::nothingLost;
    if (left == FinishingTake::underWay || left == FinishingTake::lost) {
        Log::app().warn("quitting: the dictation under way {}; it is lost",
                        left == FinishingTake::underWay ? "did not land in time" : "ended without its words");
        said = DictationAtQuit::lost;
    }
    if (auto settled = std::exchange(settled_, nullptr)) settled(said);
}

void SpeechFeatureRuntime::shutdown() {
    switch (quitting_) {
    case Quitting::no:
        // A quit that did not wait for the take (none asked it to): what is under way ends now.
        quitting_ = Quitting::waitingForTake;
        runtime_->stop(SttRuntime::TakeInFlight::finish);
        endTakeAtQuit();
        return;
    case Quitting::waitingForTake:  // the quit's own bound ends the take
    case Quitting::ended: return;
    }
}

// The runtime waits for the application's answers on its own pool threads; the application
// answers on the main thread. A question the application drops, or a take cancelled meanwhile,
// ends the wait with the neutral answer.
void connectSpeechHooks(SttRuntime& runtime, const SpeechFeatureContext& context) {
    SttRuntime::Hooks& hooks = runtime.hooks;
    if (const auto choose = context.chooseTranscript)
        hooks.chooseTranscript = [choose](const std::vector<TranscriptGroup>& groups,
                                          const std::vector<SpeechToTextBackend>& missing,
                                          const SpeechToTextConfiguration& configuration, std::stop_token stop) {
            return awaitAnswer<std::optional<TranscriptSelectionOutcome>>(
                [&](auto reply) { choose(groups, missing, configuration, reply, stop); }, std::nullopt, stop);
        };
    if (const auto review = context.reviewTranscriptProcessing)
        hooks.reviewTranscriptProcessing = [review](const std::string& text,
                                                    const TranscriptProcessingConfiguration& configuration,
                                                    std::stop_token stop) {
            return awaitAnswer<std::optional<TranscriptProcessingReviewOutcome>>(
                [&](auto reply) { review(text, configuration, reply, stop); }, std::nullopt, stop);
        };
    if (const auto command = context.onVoiceCommand)
        hooks.onVoiceCommand = [command](const VoiceCommand& voiceCommand, std::stop_token stop) {
            return awaitAnswer<bool>([&](auto reply) { command(voiceCommand, reply); }, false, stop);
        };
    hooks.onDictationRecordingStarted = context.onDictationRecordingStarted;
    if (const auto resolve = context.resolveDictationTarget)
        hooks.resolveDictationTarget = [resolve](std::stop_token stop) {
            // Answered by the main thread at once, with nobody to ask; a stopping runtime stops waiting.
            return awaitAnswer<std::optional<DictationTargetContext>>([&](auto reply) { resolve(reply); },
                                                                      std::nullopt, stop);
        };
    if (const auto recover = context.onRecoverableDictationAudio)
        hooks.onRecoverableDictationAudio = [recover](const CapturedAudio& audio,
                                                      const SpeechToTextConfiguration& configuration,
                                                      std::stop_token stop) {
            awaitDone([&](Done done) { recover(audio, configuration, done); }, stop);
        };
    hooks.onDictationAudioRecoveryDiscarded = context.onDictationAudioRecoveryDiscarded;
    hooks.onDictationAudioLanded = context.onDictationAudioLanded;
    hooks.onPressKeptNoAudio = context.onPressKeptNoAudio;
    if (const auto attempt = context.onTranscriptInsertAttempt)
        hooks.onTranscriptInsertAttempt = [attempt](const std::string& text,
                                                    const SpeechToTextConfiguration& configuration,
                                                    std::uint64_t take, std::stop_token stop) {
            return awaitAnswer<SpokenWindow>([&](auto reply) { attempt(text, configuration, take, reply); },
                                             SpokenWindow{}, stop);
        };
    if (const auto delivery = context.onTranscriptDelivery)
        hooks.onTranscriptDelivery = [delivery](const TranscriptDelivery& record, std::stop_token stop) {
            awaitDone([&](Done done) { delivery(record, done); }, stop);
        };

    // The indicator is told on the main thread; a status that arrives late is filtered by its
    // sequence number and take. The hooks run on pool and audio threads, so they hold the indicator
    // weakly: its widgets are let go by the shell on the main thread, never by a hook.
    const std::weak_ptr<SttIndicator> indicator = context.indicator;
    const std::shared_ptr<MainThread> mainThread = QtMainThread::shared();
    const auto onIndicator = [indicator, mainThread](auto work) {
        if (indicator.expired()) return;
        mainThread->post(indicator, [indicator, work = std::move(work)] {
            if (const auto shown = indicator.lock()) work(*shown);
        });
    };
    hooks.onLiveInfoChanged = [onIndicator](const SttLiveInfo& info) {
        onIndicator([info](SttIndicator& shown) { shown.update(info); });
    };
    hooks.onMicrophoneLevelChanged = [onIndicator](const MicrophoneLevelReading& reading) {
        onIndicator([reading](SttIndicator& shown) { shown.updateMicrophoneLevel(reading); });
    };
    hooks.onEngineRaceChanged = [onIndicator](SpeechToTextBackend backend, const EngineRaceState& state) {
        onIndicator([backend, state](SttIndicator& shown) { shown.updateEngineRace(backend, state); });
    };
    hooks.onTranscriptProcessingChanged = [onIndicator](bool processing) {
        onIndicator([processing](SttIndicator& shown) { shown.setTranscriptProcessing(processing); });
    };
    hooks.onPressDuringTake = [onIndicator](const ModelStatus& takeModel) {
        onIndicator([takeModel](SttIndicator& shown) {
            shown.notePressDuringTake(takeModel);
            if (const auto said = shown.state().transcribingHint(); !said.empty())
                Log::category("stt.runtime").info("press during a take, the indicator says: {}", said);
        });
    };
    hooks.onInjectionFailed = [onIndicator] {
        onIndicator([](SttIndicator& shown) { shown.flashNotice("Couldn't type the dictated text", 2.4); });
    };
    // Long enough to read a notice that says what was kept; the take has ended, so nothing covers it.
    hooks.onTakeFailed = [onIndicator](const SttFailure& failure) {
        const std::string text = failure.notice();
        Log::category("stt.runtime").info("failure notice: {}", text);
        onIndicator([text](SttIndicator& shown) { shown.flashNotice(text, 5); });
    };
    const auto sink = context.services.statusSink;
    hooks.onModelStatusChanged = [sink, indicator](const ModelStatus& status) {
        QtMainThread::shared()->post([sink, indicator, status] {
            if (sink && sink->forward) sink->forward(FeatureID::speechToText, status);
            if (const auto shown = indicator.lock()) shown->updateModelStatus(status);
        });
    };
    hooks.onEngineModelStatusChanged = [sink](SpeechToTextBackend backend, const ModelStatus& status) {
        QtMainThread::shared()->post([sink, backend, status] {
            if (sink && sink->forwardSttEngine) sink->forwardSttEngine(backend, status);
        });
    };
    hooks.recordLatency = [](SttRuntime::Latency latency, double milliseconds) {
        SupportTelemetry::shared().record(latency == SttRuntime::Latency::releaseHandling
                                              ? SupportTelemetry::Metric::releaseHandling
                                              : SupportTelemetry::Metric::hotkeyToLive,
                                          milliseconds);
    };
}

}  // namespace

std::optional<double> SpeechFeature::testPreparationLimit() {
#ifdef QUORLANE_TEST_HOOKS
    const char* hooks = std::getenv("QUORLANE_TEST_HOOKS");
    const char* seconds = std::getenv("QUORLANE_TEST_PREPARATION_SECONDS");
    if (!hooks || std::string_view(hooks) != "1" || !seconds) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(seconds, &end);
    if (end == seconds || *end != '\0' || !(value > 0)) return std::nullopt;
    return value;
#else
    return std::nullopt;
#endif
}

FeatureDescriptor SpeechFeature::descriptor(const SpeechFeatureContext& context) {
    FeatureDescriptor descriptor;
    // One clock for the runtime and the watch: the runtime asks with its own times.
    const std::shared_ptr<Clock> clock = Clock::system();
    const OwnWindowKeyboardWatch keyboardWatch = OwnWindowKeyboardWatch::install(clock);
    // One order of deliveries across runtimes: a take a replaced runtime finishes goes in first.
    const auto deliveryTurns = std::make_shared<DeliveryTurns>();
    descriptor.id = FeatureID::speechToText;
    descriptor.requiredPermissions = requiredPermissions(FeatureID::speechToText);
    descriptor.isEnabled = [](const Configuration& configuration) { return configuration.speechToText.enabled; };
    descriptor.makeRuntime = [context, keyboardWatch, clock, deliveryTurns](const Configuration& configuration) -> std::shared_ptr<FeatureRuntime> {
        const SpeechToTextConfiguration& speech = configuration.speechToText;
        SttRuntime::Dependencies dependencies;
        if (context.services.eventTapFactory)
            dependencies.tap = context.services.eventTapFactory(EventKinds::keyboardAndClicks);
        dependencies.capture = context.capture;
        dependencies.transcriberFactory = context.transcriberFactory;
        dependencies.transcriptPostProcessor = context.transcriptPostProcessor;
        if (context.textInserterFactory) dependencies.inserter = context.textInserterFactory(speech.injectStrategy);
        dependencies.insertionWitness = context.insertionWitness;
        if (context.services.maintenanceTickerFactory)
            dependencies.maintenanceTicker = context.services.maintenanceTickerFactory();
        dependencies.audioStateSnapshot = context.audioStateSnapshot;
        dependencies.selectingInput = [routes = std::make_shared<PulseSystemAudioOutputMonitor>()](
                                          const std::string& uid, const MicStartDelayPolicy::AudioState& state) {
            return routes->selectingInput(uid, state);
        };
        const auto probe = ModelDiskLocator::speechModelDiskProbe(ModelStorage::directory());
        // Asked on the runtime's queue, where a press waits: a models folder that does not answer
        // is not "no model" (unknown is never no), and the take's engine finds out under its own limit.
        const FolderLook modelsFolder = ModelStorage::folderLook();
        dependencies.isDownloadedOnDisk = [probe, modelsFolder](SpeechToTextBackend backend) {
            return modelsFolder.run([probe, backend](std::stop_token) { return isModelDownloaded(backend, probe); })
                .value_or(true);
        };
        dependencies.modelsFolderAnswers = [modelsFolder] {
            return modelsFolder
                .run([folder = ModelStorage::directory()](std::stop_token) {
                    std::error_code error;
                    (void)std::filesystem::status(folder, error);
                    return true;
                })
                .has_value();
        };
        dependencies.ownWindowHoldsKeyboard = [keyboardWatch](MonotonicTime at) { return keyboardWatch.holdsKeyboard(at); };
        dependencies.modelRegistry = SpeechModelResourceRegistry::shared();
        dependencies.preparationLimitSeconds = testPreparationLimit();
        dependencies.clock = clock;
        dependencies.deliveryTurns = deliveryTurns;
        auto runtime = SttRuntime::make(speech, std::move(dependencies));
        connectSpeechHooks(*runtime, context);
        return std::make_shared<SpeechFeatureRuntime>(std::move(runtime));
    };
    return descriptor;
}

}  // namespace quorlane
