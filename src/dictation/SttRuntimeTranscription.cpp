// The dictation runtime's work off its queue: finishing the clip, one engine or the race of
// several, arbitration, and delivery of the final text.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "base/Deadline.hpp"
#include "base/Log.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/DictationAudioRecoveryBuffer.hpp"
#include "dictation/EnginePreparation.hpp"
#include "dictation/FirstReportedReason.hpp"
#include "dictation/SpeechPresence.hpp"
#include "dictation/SttRuntime.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "transcript/TranscriptArbiter.hpp"
#include "transcript/TranscriptHygiene.hpp"
#include "transcript/TranscriptTransformPipeline.hpp"

namespace quorlane {

namespace {

spdlog::logger& transcriptionLog() { return Log::category("stt.runtime"); }
spdlog::logger& hyperLog() { return Log::category("stt.hyper"); }

// The take's whole clip: saved segments, a recovery still finishing, then the capture's own take.
std::optional<CapturedAudio> finalizeSttSegments(AudioCapturing& capture,
                                                 const std::shared_ptr<std::shared_future<std::optional<CapturedAudio>>>& recovery,
                                                 std::vector<CapturedAudio> segments) {
    // Waiting for the recovery keeps the parts in spoken order: its audio belongs after the saved
    // segments and before what the capture still holds. The shared future gives out a reference,
    // so the clip is copied here and other holders keep theirs.
    if (recovery) {
        ThreadPool::BlockingRegion blocking;
        if (auto clip = recovery->get()) segments.push_back(std::move(*clip));
    }
    // The capture is stopped here whether or not earlier segments exist.
    if (auto clip = capture.stopAndFinalize()) segments.push_back(std::move(*clip));
    // Samples are joined end to end without resampling: 16000 and 8000 samples become 24000. Each
    // segment must therefore already have the canonical rate, or its part would play at the wrong
    // speed.
    std::vector<float> samples;
    for (const auto& segment : segments) samples.insert(samples.end(), segment.samples.begin(), segment.samples.end());
    // Empty segments count as no clip at all, which transcribeTake ends as a failed transcript.
    if (samples.empty()) return std::nullopt;
    return CapturedAudio(std::move(samples), CapturedAudio::canonicalSampleRate);
}

}  // namespace

// Takes one recording from the microphone to a result: it finishes the clip, hands audio worth
// keeping to its hook, and then uses a single engine or, if a collector was passed, the race. The
// stop token ends the work itself; the choice token goes solely to the question put to the user
// when engines disagree.
void SttRuntime::transcribeTake(std::uint64_t generation, SpeechToTextConfiguration configuration,
                                std::shared_ptr<Transcribing> engine, std::vector<std::shared_ptr<Transcribing>> hyper,
                                std::shared_ptr<RaceCollector> collector, std::vector<CapturedAudio> segments,
                                std::shared_ptr<std::shared_future<std::optional<CapturedAudio>>> recovery,
                                std::stop_token stop, std::stop_token choice) {
    std::optional<CapturedAudio> clip;
    // The clip is finished before lastMissingSeconds is read below, so the gap is asked for after
    // the capture has stopped.
    if (dependencies_.capture) clip = finalizeSttSegments(*dependencies_.capture, recovery, std::move(segments));
    // A stream that paused and went on left a hole the person would notice: the words around it
    // land, and the take says so.
    if (const double missing = dependencies_.capture ? dependencies_.capture->lastMissingSeconds() : 0; missing > 0) {
        transcriptionLog().info("the recording has a gap: {:.2f}s of audio the microphone did not deliver", missing);
        publish(generation, [](SttRuntime& s) {
            // A failure already noted, such as a lost microphone, says more than a gap does and is
            // not overwritten.
            if (!s.takeFailure_) s.takeFailure_ = SttFailure{SttFailure::Kind::recordingGap, std::nullopt, false};
        });
    }
    // A take with sound replaces the audio kept for reprocessing; one without leaves the audio of
    // an earlier take that did not land (the person's words), and lets a landed one's go.
    const bool keep = clip && DictationAudioRecoveryBuffer::worthKeeping(*clip);
    // This hook is called straight from the background task, not through publish, so the check for
    // the current take has to be made here.
    if (!keep && isCurrent(generation) && hooks.onPressKeptNoAudio) hooks.onPressKeptNoAudio();
    if (!clip) {
        transcriptionLog().info("no usable audio captured (empty/too-short clip); nothing to transcribe");
        // An empty clip from a microphone that had time to send is no silence of the person's.
        publish(generation, [](SttRuntime& s) {
            if (s.press_ && s.silentAtStop_) s.press_->microphoneSilent();
        });
        // The state machine has to hear of the take's end even though there is nothing to
        // transcribe.
        send(SttStateMachine::Event::transcriptFailed(), generation, std::nullopt);
        return;
    }
    // A stopped or superseded take leaves without sending an event, since the outcome is no longer
    // its to decide.
    if (stop.stop_requested() || !isCurrent(generation)) return;
    if (!keep) transcriptionLog().info("the take's audio is silence; it is not kept to reprocess");
    // Speech is judged here, on the background thread, and just the answer travels to the queue.
    // It must happen before the clip is moved away further down.
    publish(generation, [speech = SpeechPresence::heard(*clip)](SttRuntime& s) { s.takeHadSpeech_ = speech; });
    if (keep && hooks.onRecoverableDictationAudio) {
        // The audio is handed over before any engine runs, so a take that later fails can still be
        // reprocessed. The hook may take its time, which is why the race path checks for a stop
        // again afterwards.
        ThreadPool::BlockingRegion blocking;
        hooks.onRecoverableDictationAudio(*clip, configuration, stop);
        // A take cut short by a lost microphone says so, and that what it heard can be reprocessed.
        publish(generation, [](SttRuntime& s) {
            s.takeKeptAudio_ = true;
            if (s.takeFailure_) s.takeFailure_->audioKept = true;
        });
    }
    // All engines read this one copy, and sharing it keeps the samples alive for an engine that is
    // still working after its time limit.
    const auto shared = std::make_shared<const CapturedAudio>(std::move(*clip));
    if (!collector) {
        // The audio counts as kept only if it was worth keeping and a hook was there to receive
        // it; failure messages rely on this flag.
        if (engine)
            transcribeSingle(generation, configuration, engine, shared, keep && hooks.onRecoverableDictationAudio, stop);
        else send(SttStateMachine::Event::transcriptFailed(), generation, std::nullopt);
        return;
    }
    if (stop.stop_requested() || !isCurrent(generation)) return;
    // Returns once each engine has finished or dropped out; the candidates are claimed after that.
    race(hyper, shared, collector, generation, stop);
    auto claimed = collector->claim();
    // Without a claim this call sends nothing, so candidates claimed elsewhere are not delivered a
    // second time.
    if (!claimed) return;
    resolveAndSend(std::move(*claimed), hyper, configuration, generation, choice);
}

// Runs one engine through folder check, preparation, transcription and cleaning of the text. An
// error at any stage fails the take with a reason, while a cancellation leaves quietly and touches
// neither the take nor the engine's row.
void SttRuntime::transcribeSingle(std::uint64_t generation, const SpeechToTextConfiguration&,
                                  const std::shared_ptr<Transcribing>& engine,
                                  const std::shared_ptr<const CapturedAudio>& clip, bool audioKept,
                                  std::stop_token stop) {
    const SpeechToTextBackend backend = engine->backend();
    // Held by value and by a weak owner: a preparation past its time limit goes on reporting
    // after this call returned, perhaps after the runtime is gone.
    const auto report = [weak = weak_from_this(), generation, backend](ModelStatus status) {
        if (const auto self = weak.lock())
            self->publish(generation, [backend, status](SttRuntime& s) {
                // A take whose preparation failed (a reload that found the file damaged) has nothing loaded.
                if (status.kind == ModelStatus::Kind::failed) s.preparedBackends_.erase(backend);
                s.takeModelStatus_ = status;
                if (s.hooks.onEngineModelStatusChanged) s.hooks.onEngineModelStatusChanged(backend, status);
                if (s.hooks.onModelStatusChanged) s.hooks.onModelStatusChanged(status);
            });
    };
    // A preparation reads the model's folder (a loaded model's file is looked at too): with the
    // folder not answering it would wait out its whole limit, so the take says so at once.
    if (dependencies_.modelsFolderAnswers &&
        std::ranges::find(inProcessSpeechBackends, backend) != inProcessSpeechBackends.end() &&
        !dependencies_.modelsFolderAnswers()) {
        transcriptionLog().error("transcription skipped because the models folder does not answer ({})", enumName(backend));
        const std::string reason(modelsFolderSilentReason);
        report(ModelStatus::failed(reason));
        // The row was given the reason just above; the take needs it separately, because failTake
        // is what ends it.
        failTake(generation, SttFailure{SttFailure::Kind::engineFailed, std::nullopt, audioKept, reason});
        return;
    }
    const auto preparation = EnginePreparation::reporter(report, dependencies_.clock, dependencies_.scheduler);
    const auto& failure = preparation.failure;
    const bool prepared = TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                          preparation.progress.reporter(), stop, dependencies_.scheduler,
                                                          dependencies_.preparationLimitSeconds);
    preparation.finish();
    // This comes before the report below. A load that was merely stopped would otherwise be shown
    // as failed and lose its prepared mark.
    if (!prepared && stop.stop_requested()) {
        transcriptionLog().info("transcription cancelled while {} was preparing", enumName(backend));
        return;
    }
    report(prepared ? ModelStatus::ready() : ModelStatus::failed(failure->text()));
    // Said only of this take's own audio: a silent clip kept none, whatever older audio stays.
    if (!prepared) {
        transcriptionLog().error("transcription skipped because {} failed to prepare", enumName(backend));
        failTake(generation, SttFailure{SttFailure::Kind::engineFailed, std::nullopt, audioKept, failure->known()});
        return;
    }
    // The take may have been stopped just as the model finished loading. The ready status already
    // sent stays true, and the transcription is not begun.
    if (stop.stop_requested() || !isCurrent(generation)) return;
    const auto result = TranscriptionExecution::completeResult(clip, engine, TranscriptionTimeoutProfile::singleEngine,
                                                               stop, dependencies_.scheduler);
    if (!result) {
        // Escape or a newer take stopped it: that is no engine error.
        if (result.error().isCancellation() || stop.stop_requested()) {
            transcriptionLog().info("transcription cancelled ({})", enumName(backend));
            return;
        }
        transcriptionLog().error("transcription failed ({}): {}", enumName(backend), result.error().description());
        // The row of the engine says what happened; the engine may still be finishing the work.
        if (result.error().isTimeout()) report(ModelStatus::failed(std::string(transcriptionTimedOutReason)));
        failTake(generation, SttFailure::transcription(result.error(), audioKept));
        return;
    }
    // Yields nothing when the engine heard no words, as with a lone "[BLANK_AUDIO]".
    const auto text = TranscriptHygiene::sanitized(result->rawText, TranscriptHygiene::StockPhrases::keep);
    if (!text) {
        transcriptionLog().info("transcript was non-speech only (e.g. [BLANK_AUDIO]); nothing to insert");
        // The engine did its work and found no words, so this is not reported as an engine
        // failure.
        endWithoutWords(generation);
        return;
    }
    // The cleaned text is what goes on to delivery; the untouched result travels beside it as the
    // recognition record.
    send(SttStateMachine::Event::transcriptReady(*text), generation, std::vector<SpeechTranscriptResult>{*result});
}

// Starts one background task per engine and waits for them all. An engine that is not ready, fails
// or hears nothing drops out by itself; the others add their candidate to the collector as soon as
// they have it, so candidates gather before the slowest engine is done.
void SttRuntime::race(const std::vector<std::shared_ptr<Transcribing>>& engines,
                      const std::shared_ptr<const CapturedAudio>& clip, const std::shared_ptr<RaceCollector>& collector,
                      std::uint64_t generation, std::stop_token stop) {
    std::vector<std::future<void>> children;
    auto scheduler = dependencies_.scheduler;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    for (const auto& engine : engines) {
        // Shared because the task's closure holds it as well. Each way out of the task must set
        // it, as the wait at the end depends on all of them; a new early return needs its own
        // set_value.
        auto done = std::make_shared<std::promise<void>>();
        children.push_back(done->get_future());
        tasks_.postBlocking(
            [weak, engine, clip, collector, generation, stop, scheduler, done] {
                // The strong reference keeps the runtime alive for the whole task. The two helpers
                // below capture by reference and are valid only inside it.
                auto self = weak.lock();
                if (!self) {
                    done->set_value();
                    return;
                }
                const SpeechToTextBackend backend = engine->backend();
                const auto update = [&](EngineRaceState state) {
                    self->publish(generation, [backend, state](SttRuntime& s) {
                        if (s.hooks.onEngineRaceChanged) s.hooks.onEngineRaceChanged(backend, state);
                    });
                };
                const auto status = [&](ModelStatus value) {
                    self->publish(generation, [backend, value](SttRuntime& s) {
                        // A failed load leaves nothing loaded, so the mark goes before the row is
                        // updated, as in the single-engine path.
                        if (value.kind == ModelStatus::Kind::failed) s.preparedBackends_.erase(backend);
                        if (s.hooks.onEngineModelStatusChanged) s.hooks.onEngineModelStatusChanged(backend, value);
                    });
                };
                update(EngineRaceState::running());
                // The clock starts before readiness and loading. An engine that needs 0.2 s to
                // answer, 1.0 s to load and 0.8 s to transcribe is reported with 2.0 s.
                const auto began = std::chrono::steady_clock::now();
                const auto readiness = Deadline::run(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(raceReadinessSeconds)),
                    [engine](std::stop_token) { return engine->readiness(); }, stop, *scheduler);
                // An unsupported language gets its own words. Other refusals, including no answer
                // within the limit, are shown as not downloaded, and the race does not start a
                // preparation for them.
                if (!readiness || !readiness->permitsAutomaticPreparation()) {
                    status(readiness && readiness->assets == SpeechEngineReadiness::Assets::unsupported
                               ? ModelStatus::failed("unsupported locale")
                               : ModelStatus::notDownloaded());
                    update(EngineRaceState::failed());
                    done->set_value();
                    return;
                }
                // By value: the preparation may outlive this task when its time limit ends the wait.
                const auto reportStatus = [weak, generation, backend](ModelStatus value) {
                    if (const auto runtime = weak.lock())
                        runtime->publish(generation, [backend, value](SttRuntime& s) {
                            if (s.hooks.onEngineModelStatusChanged) s.hooks.onEngineModelStatusChanged(backend, value);
                        });
                };
                const auto preparation = EnginePreparation::reporter(reportStatus, self->dependencies_.clock, scheduler);
                const bool prepared =
                    TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::hyperRace, preparation.progress.reporter(),
                                                    stop, scheduler, self->dependencies_.preparationLimitSeconds);
                preparation.finish();
                if (!prepared) {
                    hyperLog().info("engine {} dropped: not ready", enumName(backend));
                    status(ModelStatus::failed(preparation.failure->text()));
                    update(EngineRaceState::failed());
                    done->set_value();
                    return;
                }
                status(ModelStatus::ready());
                const auto result = TranscriptionExecution::completeResult(clip, engine, TranscriptionTimeoutProfile::hyperRace,
                                                                           stop, scheduler);
                // Just the race state turns to failed here. The model did load, so its row keeps
                // the ready status sent above.
                if (!result) {
                    hyperLog().info("engine {} dropped: {}", enumName(backend), result.error().description());
                    update(EngineRaceState::failed());
                    done->set_value();
                    return;
                }
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                const auto text = TranscriptHygiene::sanitized(result->rawText, TranscriptHygiene::StockPhrases::keep);
                // An engine that heard nothing adds no candidate. It appears as empty in the race,
                // not as failed, and gives the arbiter no blank text to compare.
                if (text) {
                    // The candidate carries the cleaned text for comparison and the full result
                    // for the recognition record.
                    collector->add(TranscriptCandidate{backend, *text, elapsed, clip->duration, *result});
                    hyperLog().info("engine {} → in {:.2f}s", enumName(backend), elapsed);
                    update(EngineRaceState::finished(elapsed));
                } else {
                    hyperLog().info("engine {} → in {:.2f}s (empty)", enumName(backend), elapsed);
                    update(EngineRaceState::empty(elapsed));
                }
                done->set_value();
            },
            "q.stt-engine");
    }
    ThreadPool::BlockingRegion blocking;
    // wait() rather than get(): all that matters is that the engine is done, and a promise
    // destroyed unset would make get() throw.
    for (auto& child : children) child.wait();
}

// Turns the race's candidates into one event. With no resolution the take ends without words,
// agreement sends the text on, and disagreement is put to the user.
void SttRuntime::resolveAndSend(std::vector<TranscriptCandidate> candidates,
                                const std::vector<std::shared_ptr<Transcribing>>& engines,
                                const SpeechToTextConfiguration& configuration, std::uint64_t generation,
                                std::stop_token choice) {
    if (!isCurrent(generation)) return;
    // No engines at all reads as not downloaded. Engines that produced no candidate leave the
    // status unknown, since silence and failure look alike here; a single candidate is enough for
    // ready.
    const ModelStatus feature = engines.empty()      ? ModelStatus::notDownloaded()
                                : candidates.empty() ? ModelStatus::unknown()
                                                     : ModelStatus::ready();
    publish(generation, [feature](SttRuntime& s) {
        if (s.hooks.onModelStatusChanged) s.hooks.onModelStatusChanged(feature);
    });
    const TranscriptAnalysis analysis = TranscriptArbiter::analyze(candidates);
    for (const auto& assessment : analysis.assessments)
        if (assessment.status == TranscriptCompletenessAssessment::Status::suspicious)
            transcriptionLog().info("completeness sentry flagged {}: {}", enumName(assessment.backend),
                                    assessment.userFacingReason().value_or("low peer coverage"));
    // Results of all candidates are collected, not just those behind the final text.
    std::vector<SpeechTranscriptResult> recognition;
    for (const auto& candidate : candidates)
        if (candidate.recognition) recognition.push_back(*candidate.recognition);
    if (!analysis.resolution) {
        endWithoutWords(generation);
        return;
    }
    if (const auto* text = analysis.resolution->agreedText()) {
        send(SttStateMachine::Event::transcriptReady(*text), generation, recognition);
        return;
    }
    // Reached only when there is no agreed text, so the resolution must hold diverged groups; a
    // third kind of resolution would need its own branch before this dereference.
    const auto& groups = *analysis.resolution->divergedGroups();
    // Engines that took part but stand in no group, because they failed or heard nothing. With
    // engines A, B, C and groups {A} and {B}, the chooser is told that C is missing.
    std::vector<SpeechToTextBackend> missing;
    for (const auto& engine : engines) {
        const auto backend = engine->backend();
        bool found = false;
        for (const auto& group : groups)
            for (const auto b : group.backends) found = found || b == backend;
        if (!found) missing.push_back(backend);
    }
    // With nobody to ask, the take fails rather than typing one of the contradicting texts.
    if (!hooks.chooseTranscript) {
        send(SttStateMachine::Event::transcriptFailed(), generation, std::nullopt);
        return;
    }
    std::optional<TranscriptSelectionOutcome> outcome;
    {
        ThreadPool::BlockingRegion blocking;
        // Blocks until the user has chosen. It listens to the choice token, not to the one that
        // stops the engines.
        outcome = hooks.chooseTranscript(groups, missing, configuration, choice);
    }
    // No outcome means no text was picked, and the state machine must still be told that the take
    // is over.
    if (outcome) send(SttStateMachine::Event::transcriptChosen(*outcome), generation, recognition);
    else send(SttStateMachine::Event::transcriptFailed(), generation, std::nullopt);
}

// Takes an accepted text through command handling, transforms, optional processing and insertion.
// Each hook may block for long, so a stop is checked for between the stages, and a stopped
// delivery goes no further.
void SttRuntime::deliver(std::string text, SpeechToTextConfiguration configuration, std::uint64_t generation,
                         std::uint64_t take, std::optional<VoiceCommand> command, std::vector<SpeechTranscriptResult> recognition,
                         int interruptions, std::stop_token stop) {
    ThreadPool::BlockingRegion blocking;
    // A new press ends no delivery: only a cancel or the runtime's stop does. The take was
    // accepted for this runtime; a later take is another delivery.
    const auto current = [&] { return !stop.stop_requested(); };
    if (!current()) return;
    auto& commandsLog = Log::voiceCommands();
    // A command whose handler accepts it ends the delivery here. If the handler declines, or none
    // is registered, the words are treated as ordinary dictation and typed.
    if (command) {
        if (hooks.onVoiceCommand) {
            if (hooks.onVoiceCommand(*command, stop)) {
                commandsLog.info("consumed transcript: {}", Log::privateValue);
                {
                    // A command may move the focus: the next take starts afresh.
                    std::lock_guard lock(insertionLock_);
                    consecutiveInsertion_.forget();
                }
                // The command has landed, so its audio is no longer needed for reprocessing; a
                // stop that arrived meanwhile leaves it in place.
                if (current() && hooks.onDictationAudioRecoveryDiscarded) hooks.onDictationAudioRecoveryDiscarded();
                return;
            }
            commandsLog.info("handler declined transcript: {}", Log::privateValue);
        } else {
            commandsLog.info("parsed but no handler registered: {}", Log::privateValue);
        }
    }
    const std::string transformed = TranscriptTransformPipeline(configuration.transforms).apply(text);
    // Three forms exist from here on: the recognised text, the transformed one, and the accepted
    // one. The last equals the second unless processing changes it.
    std::string accepted = transformed;
    if (configuration.transcriptProcessing.enabled) {
        // A review hook takes the place of the plain post-processor, so the two do not both run. A
        // review without an outcome ends the delivery with nothing typed.
        if (hooks.reviewTranscriptProcessing) {
            const auto outcome = hooks.reviewTranscriptProcessing(transformed, configuration.transcriptProcessing, stop);
            if (!outcome) return;
            accepted = outcome->text;
            // The settings returned by the review replace those of this delivery, and the
            // insert-attempt hook below sees them.
            configuration.transcriptProcessing = outcome->configuration.validated();
        } else if (dependencies_.transcriptPostProcessor) {
            if (hooks.onTranscriptProcessingChanged) hooks.onTranscriptProcessingChanged(true);
            accepted = dependencies_.transcriptPostProcessor->process(transformed, configuration.transcriptProcessing, stop);
            // A newer take may by now be showing its own progress, so an older one must not switch
            // the indicator off.
            if (isCurrent(generation) && hooks.onTranscriptProcessingChanged) hooks.onTranscriptProcessingChanged(false);
        }
    }
    if (!current()) return;
    // Where this take was spoken, asked now: presses made while it waited its turn are other takes'.
    SpokenWindow spoken;
    if (hooks.onTranscriptInsertAttempt) spoken = hooks.onTranscriptInsertAttempt(accepted, configuration, take, stop);
    if (!current()) return;
    // Told before the insertion, so the handler has the text even if typing it fails or is
    // stopped. The recognition results are moved away here and must not be read afterwards.
    if (hooks.onTranscriptDelivery)
        hooks.onTranscriptDelivery(TranscriptDelivery{std::move(recognition), text, transformed, accepted, interruptions},
                                   stop);
    if (!current()) return;
    // One insertion from begin to end: a click or a key while it runs counts against the next join.
    // Where the text goes is read now, not at the take's start: the application the take began in
    // may have quit and handed the focus back.
    std::optional<ConsecutiveInsertion::Target> into;
    // Without a witness or a focused window the target stays empty, and begin() has to do without
    // knowing where the text goes.
    if (const auto& witness = dependencies_.insertionWitness)
        if (const auto focused = witness->focusedWindowWithOwner())
            into = ConsecutiveInsertion::Target{focused->application, focused->window, witness->focusedTextObject(),
                                                focused->process};
    std::string typed;
    {
        // The lock covers begin and end but not the typing between them. A click or key press can
        // therefore be noted while the insertion runs, and nobody waits for a slow inserter.
        std::lock_guard lock(insertionLock_);
        typed = consecutiveInsertion_.begin(accepted, into, dependencies_.clock->now());
    }
    {
        std::lock_guard lock(gateMutex_);
        insertingGeneration_ = generation;
    }
    // What is typed is the text from begin(), not the accepted one. A missing inserter counts as a
    // failed insertion and takes the error path below.
    const bool inserted = dependencies_.inserter && dependencies_.inserter->insertSpokenInto(typed, spoken, stop);
    {
        std::lock_guard lock(insertionLock_);
        // Called after failure as well, so that each begin has its end and the next take does not
        // join on to text that did not arrive.
        consecutiveInsertion_.end(inserted);
    }
    if (inserted) return;
    // A stop was asked for, so it is logged but not reported as an injection failure.
    if (stop.stop_requested()) {
        transcriptionLog().info("a take's insertion was stopped before it went in; it stays for Paste Previous Dictation");
        return;
    }
    transcriptionLog().error("dictation transcribed but text injection failed — nothing typed");
    if (hooks.onInjectionFailed) hooks.onInjectionFailed();
}

// Waits until earlier takes have been delivered, then delivers this one. The turn is held as a
// parameter and so lives until deliver has returned, which keeps it in hand for the whole
// insertion.
void SttRuntime::deliverInTurn(DeliveryTurns::Turn turn, std::string text, SpeechToTextConfiguration configuration,
                               std::uint64_t generation, std::uint64_t take, std::optional<VoiceCommand> command,
                               std::vector<SpeechTranscriptResult> recognition, int interruptions,
                               std::stop_token stop, std::stop_token group) {
    bool inTurn = false;
    {
        ThreadPool::BlockingRegion blocking;
        // await listens to one token, so both stops are joined into one source. A token that was
        // stopped earlier runs its callback right in the constructor, so the wait does not begin
        // as if nothing had happened. The callbacks are declared after the source and are
        // destroyed before it.
        std::stop_source either;
        const std::stop_callback takeStopped(stop, [&either] { either.request_stop(); });
        const std::stop_callback runtimeStopped(group, [&either] { either.request_stop(); });
        inTurn = turn.await(either.get_token());
    }
    if (!inTurn) {
        // Its audio was handed over for Reprocess; a quit names the take under way that did not land.
        transcriptionLog().info("a take's delivery was stopped while an earlier take was still being delivered; "
                                "nothing of it was typed");
        return;
    }
    deliver(std::move(text), std::move(configuration), generation, take, std::move(command), std::move(recognition),
            interruptions, std::move(stop));
}

}  // namespace quorlane
