// The dictation runtime's live partial preview: what the engine hears while the user still
// speaks, at most ten statuses a second.
#include "base/Deadline.hpp"
#include "dictation/LivePartialTranscribing.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "dictation/SttRuntime.hpp"
#include "transcript/LivePartialDisplayPolicy.hpp"

namespace quorlane {

namespace {

constexpr double partialEmissionInterval = 0.1;  // seconds between two published partials
constexpr int partialPipelineCapacity = 12;      // chunks waiting for the engine

// A managed engine is tried first because it opens its preview through its own method. A null
// result means that this engine offers no live partials, and the caller moves on to the next
// candidate.
std::shared_ptr<LivePartialTranscriptionSession> openPartialSession(const std::shared_ptr<Transcribing>& engine,
                                                                    LivePartialTranscribing::PartialHandler onPartial) {
    if (auto* managed = dynamic_cast<ManagedTranscriber*>(engine.get())) return managed->preview(std::move(onPartial), {});
    if (auto* live = dynamic_cast<LivePartialTranscribing*>(engine.get()))
        return live->makeLivePartialSession(std::move(onPartial), {});
    return nullptr;
}

// A managed engine tells only by opening a session whether its engine has live partials.
bool mayOfferPartials(const std::shared_ptr<Transcribing>& engine) {
    return dynamic_cast<ManagedTranscriber*>(engine.get()) != nullptr ||
           dynamic_cast<LivePartialTranscribing*>(engine.get()) != nullptr;
}

}  // namespace

// The start time serves as the take's identity. A callback from an earlier take fails this test
// even when another recording is already running.
bool SttRuntime::recordingSince(MonotonicTime startedAt) const {
    return machine_.mode().kind == SttStateMachine::Mode::Kind::recording && machine_.mode().startedAt == startedAt;
}

// Finds an engine able to preview, opens a session off the queue, then returns to the queue to
// connect it to the microphone. The recording may end at any point in between, so the last step
// checks again before it attaches anything.
void SttRuntime::startLivePartialPreview(MonotonicTime recordingStartedAt) {
    const SpeechToTextConfiguration configuration = takeConfiguration();
    if (!configuration.livePartialTranscription) return;
    // In hyper mode the candidates are the hyper engines alone; an empty set means no preview,
    // with no fallback to the default engine.
    std::vector<std::shared_ptr<Transcribing>> candidates =
        configuration.hyperMode ? hyperEngines_ : std::vector<std::shared_ptr<Transcribing>>{};
    if (!configuration.hyperMode && defaultEngine_) candidates.push_back(defaultEngine_);
    std::erase_if(candidates, [](const auto& candidate) { return !mayOfferPartials(candidate); });
    if (candidates.empty()) return;
    // takeLivePartialPreview advances the same counter. A session that opens after the preview was
    // stopped therefore carries an outdated number and is cancelled instead of attached.
    const std::uint64_t generation = ++livePartialGeneration_;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    auto scheduler = dependencies_.scheduler;
    tasks_.postBlocking(
        [weak, candidates, scheduler, generation, recordingStartedAt](std::stop_token stop) {
            std::shared_ptr<LivePartialTranscriptionSession> session;
            // The first engine that yields a session serves the preview, even in hyper mode; the
            // rest are not asked.
            for (const auto& engine : candidates) {
                // A preview never fetches a model: one that is not here is downloaded once, when
                // the take ends, where the person sees it and Escape can stop it.
                const auto readiness = Deadline::run(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(raceReadinessSeconds)),
                    [engine](std::stop_token) { return engine->readiness(); }, stop, *scheduler);
                if (!readiness || !readiness->permitsAutomaticPreparation()) continue;
                if (weak.expired()) return;
                // Partials go through the runtime's queue because emitPartialTranscript works on
                // members without a lock. The start time travels along, so words from an old take
                // are dropped there.
                session = openPartialSession(engine, [weak, recordingStartedAt](const std::string& text) {
                    if (auto self = weak.lock())
                        self->post([text, recordingStartedAt](SttRuntime& s) { s.emitPartialTranscript(text, recordingStartedAt); });
                });
                if (session) break;
            }
            if (!session) return;
            // From here on a session is open, so each way out must either cancel it or hand it to
            // a pipeline.
            auto self = weak.lock();
            if (!self) {
                session->cancel();
                return;
            }
            self->post([session, generation, recordingStartedAt](SttRuntime& s) {
                if (s.livePartialGeneration_ != generation || !s.recordingSince(recordingStartedAt)) {
                    // Cancelling is left to a background task here as well, so that the queue does
                    // not wait for the engine.
                    s.tasks_.postBlocking([session] { session->cancel(); }, "q.stt-partial");
                    return;
                }
                auto pipeline = std::make_shared<LivePartialPipeline>(session, partialPipelineCapacity, s.tasks_,
                                                                     s.dependencies_.scheduler);
                s.livePartialPreview_ = pipeline;
                // The handler shares ownership of the pipeline, so clearing livePartialPreview_
                // alone would neither free it nor stop the chunks. takeLivePartialPreview removes
                // the handler for that reason.
                s.dependencies_.capture->setSampleHandler(
                    [pipeline](const CapturedAudioChunk& chunk) { pipeline->yield(chunk); });
            });
        },
        "q.stt-partial");
}

// Publishes at once if the interval has passed, otherwise keeps the newest text for a timer. With
// a publication at 2.00 s and a partial at 2.03 s, the timer is set for the remaining 0.07 s; a
// partial at 2.06 s merely replaces the waiting text.
void SttRuntime::emitPartialTranscript(const std::string& text, MonotonicTime recordingStartedAt) {
    if (!recordingSince(recordingStartedAt)) return;
    const auto normalized = LivePartialDisplayPolicy::normalized(text);
    if (!normalized || normalized == latestPartialTranscript_) return;
    const MonotonicTime now = dependencies_.clock->now();
    // The first partial of a preview has no predecessor, so it is treated as if the whole interval
    // had passed and is shown without delay.
    const double elapsed = lastPartialEmissionAt_ ? secondsBetween(*lastPartialEmissionAt_, now) : partialEmissionInterval;
    if (elapsed >= partialEmissionInterval) {
        publishPartialTranscript(*normalized, recordingStartedAt);
        return;
    }
    // A burst inside the interval collapses into its newest partial.
    pendingPartialTranscript_ = *normalized;
    // One timer serves the whole burst; it reads the pending text when it fires, not when it was
    // set.
    if (partialEmission_) return;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    partialEmission_ = dependencies_.scheduler->schedule(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(partialEmissionInterval - elapsed)),
        [weak, recordingStartedAt] {
            if (auto self = weak.lock())
                self->post([recordingStartedAt](SttRuntime& s) {
                    // The handle is cleared before publishing, or the check above would take the
                    // spent timer for a running one and later bursts would stay unpublished.
                    s.partialEmission_.reset();
                    auto pending = std::exchange(s.pendingPartialTranscript_, std::nullopt);
                    if (pending) s.publishPartialTranscript(*pending, recordingStartedAt);
                });
        });
}

// Checks the recording again because the timer's call may arrive after the take has ended.
void SttRuntime::publishPartialTranscript(const std::string& text, MonotonicTime recordingStartedAt) {
    if (!recordingSince(recordingStartedAt) || text == latestPartialTranscript_) return;
    const auto presentation = stablePartial_.update(text);
    // With nothing to present, the time of the last emission stays unchanged, so the next partial
    // does not have to wait on account of this one.
    if (!presentation) return;
    // What was shown is remembered, not the text that came in. Later duplicates are compared with
    // this joined form.
    latestPartialTranscript_ = presentation->committed + presentation->tentative;
    lastPartialEmissionAt_ = dependencies_.clock->now();
    ++liveInfoSeq_;
    if (!hooks.onLiveInfoChanged) return;
    SttLiveInfo info = liveInfo(SttActivity::recording);
    if (dependencies_.capture) info.format = dependencies_.capture->lastFormat();
    info.micLive = true;
    info.partialTranscript = latestPartialTranscript_;
    info.captureHealth = captureHealth_;
    info.inputInterruptionCount = inputInterruptionCount_;
    info.partialPresentation = presentation;
    hooks.onLiveInfoChanged(info);
}

// Detaches the preview and asks it to stop, without waiting. The caller receives the pipeline and
// with it the duty to finish the cancellation, as stopLivePartialPreview does in the background.
std::shared_ptr<LivePartialPipeline> SttRuntime::takeLivePartialPreview() {
    ++livePartialGeneration_;
    // The sample handler on a capture this runtime no longer runs is the next take's.
    if (dependencies_.capture && ownsCapture_) dependencies_.capture->setSampleHandler(nullptr);
    // The timer and its text go together with the preview, so a partial held back in this take
    // cannot surface in the next, and the next take's first partial is not delayed.
    if (partialEmission_) partialEmission_->cancel();
    partialEmission_.reset();
    pendingPartialTranscript_.reset();
    lastPartialEmissionAt_.reset();
    auto pipeline = std::exchange(livePartialPreview_, nullptr);
    if (pipeline) pipeline->requestCancellation();
    return pipeline;
}

void SttRuntime::stopLivePartialPreview() {
    if (auto pipeline = takeLivePartialPreview())
        tasks_.postBlocking([pipeline] { pipeline->cancel(); }, "q.stt-partial");
}

}  // namespace quorlane
