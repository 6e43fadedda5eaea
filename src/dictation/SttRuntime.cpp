/*
 * Drives dictation from key press to inserted text: key events from the tap become start and stop
 * requests, a state machine reduces them, and its effects start the capture, transcribe the audio
 * or insert the result. Take state belongs to the runtime's own queue, reached through post(),
 * while blocking work runs on tasks_ and comes back as posted work. Each take has a session
 * generation, and publish() and send() drop results whose generation is no longer current. A
 * separate pending-start generation does the same for presses that have not become takes yet. Keys
 * are heard after start() succeeds, and stop() silences them before it cleans up on the queue,
 * optionally letting the running take deliver first.
 */
#include "dictation/SttRuntime.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <utility>

#include "base/Log.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/DictationAppProfileResolver.hpp"
#include "dictation/VoiceCommandParser.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

namespace {

spdlog::logger& runtimeLog() { return Log::category("stt.runtime"); }

// Turns the configuration's fractional seconds into what the scheduler takes, dropping any part
// below a nanosecond: 0.25 becomes 250,000,000 ns.
std::chrono::nanoseconds runtimeSeconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

HotKeyProcessor makeHotKeyProcessor(const SpeechToTextConfiguration& c) {
    // Double-tap-only takes effect only while the double-tap lock is on.
    return HotKeyProcessor(c.hotkey, c.useDoubleTapOnly && c.doubleTapLockEnabled, c.doubleTapLockEnabled,
                           c.minimumKeyTime);
}

SttActivity activityOf(const SttStateMachine& machine) { return machine.activity(); }

// Process-wide, as the runtimes that replace one another share the shell that keeps the takes'
// windows by these names. 0 names no take.
std::uint64_t nextPressedTake() {
    // Atomic because each runtime calls this from its own queue. The increment comes before the
    // return, so the first take is 1 and 0 stays free.
    static std::atomic<std::uint64_t> pressed{0};
    return ++pressed;
}

}  // namespace

// Construction goes through here because post(), start() and stop() call weak_from_this() or
// shared_from_this(), which need a runtime that a shared_ptr already owns.
std::shared_ptr<SttRuntime> SttRuntime::make(const SpeechToTextConfiguration& configuration, Dependencies dependencies) {
    return std::make_shared<SttRuntime>(Passkey{}, configuration, std::move(dependencies));
}

// dependencies_ is completed first, as the initialisers after it read its clock, so it has to stay
// declared before them. liveInfoSeq_ starts at the clock's nanoseconds instead of 0: a consumer's
// sequence gate refuses numbers at or below the last one applied, so a runtime that replaces
// another on the same clock must begin above its predecessor's numbers. Supplied delivery turns
// are shared with other holders; otherwise the runtime makes its own.
SttRuntime::SttRuntime(Passkey, const SpeechToTextConfiguration& configuration, Dependencies dependencies)
    : dependencies_([&] {
          if (!dependencies.clock) dependencies.clock = Clock::system();
          if (!dependencies.scheduler) dependencies.scheduler = Scheduler::system();
          return std::move(dependencies);
      }()),
      queue_("com.kezo.quorlane.stt"),
      hotKey_(makeHotKeyProcessor(configuration)),
      hotKeyIdentity_(configuration),
      machine_(configuration),
      liveInfoSeq_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(dependencies_.clock->now().time_since_epoch()).count())),
      deliveryTurns_(dependencies_.deliveryTurns ? dependencies_.deliveryTurns : std::make_shared<DeliveryTurns>()),
      activation_(MicActivationPolicy::modeFrom(configuration.activationMode), configuration.vad.enabled) {
    // Without a factory defaultEngine_ stays empty, and the code below allows for that:
    // activeEngineBackends() then returns an empty list and liveInfo() keeps the default backend.
    if (dependencies_.transcriberFactory)
        defaultEngine_ = dependencies_.transcriberFactory(configuration.backend, configuration.api, configuration.language);
    defaultEngineLanguage_ = configuration.language;
    defaultEngineAPI_ = configuration.api;
}

SttRuntime::~SttRuntime() {
    // A runtime dropped without stop() lets go of its take's holds too.
    if (dependencies_.modelRegistry)
        for (const auto& token : takeHolds_) dependencies_.modelRegistry->releaseTakeHold(token);
}

// ---- Gates ----------------------------------------------------------------------------------

bool SttRuntime::isEnabled() const {
    // Read under the lock because stop() clears the flag on its caller's thread while work on the
    // queue tests it.
    std::lock_guard lock(gateMutex_);
    return runtimeEnabled_;
}

// A generation is current while the gate accepts it and the runtime is either enabled or finishing
// exactly that take. For example, stop(finish) during generation 7 clears runtimeEnabled_ and sets
// finishingGeneration_ to 7, so results of 7 still pass although the runtime is off. Once
// finishStop() resets it, they are refused.
bool SttRuntime::isCurrent(std::uint64_t generation) const {
    std::lock_guard lock(gateMutex_);
    return (runtimeEnabled_ || finishingGeneration_ == generation) && sessionGate_.accepts(generation);
}

// The queued work holds the runtime weakly, so a backlog does not keep it alive, and work that
// comes up after its end does nothing. While the work runs, the locked pointer keeps the object in
// place.
void SttRuntime::post(std::function<void(SttRuntime&)> work) {
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    queue_.post([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// The generation is tested when the action runs, not when it is posted. A take cancelled while its
// result waits in the queue therefore no longer acts on it.
void SttRuntime::publish(std::uint64_t generation, std::function<void(SttRuntime&)> action) {
    post([generation, action = std::move(action)](SttRuntime& self) {
        if (self.isCurrent(generation)) action(self);
    });
}

// Brings a transcription result back to the queue and feeds it to the state machine. The
// recognition results are stored before the event is reduced, because the reduction can start the
// insertion, which copies sessionRecognition_ at that moment.
void SttRuntime::send(SttStateMachine::Event event, std::uint64_t generation,
                      std::optional<std::vector<SpeechTranscriptResult>> recognition) {
    post([event = std::move(event), generation, recognition = std::move(recognition)](SttRuntime& self) {
        if (!self.isCurrent(generation)) return;
        if (recognition) self.sessionRecognition_ = *recognition;
        // Both kinds of result count as delivered only with non-empty text; reduceAndEmit()
        // applies the same test when it picks the press's ending.
        const bool delivered = (event.kind == SttStateMachine::Event::Kind::transcriptReady && !event.text.empty()) ||
                               (event.kind == SttStateMachine::Event::Kind::transcriptChosen && event.selection &&
                                !event.selection->text.empty());
        // A take that began under Bluetooth protection and produced text is reported to the
        // adaptive delay as a success. Clearing the flag keeps one take from being counted twice.
        if (delivered && self.startedUnderProtection_) {
            self.adaptiveDelay_.recordSuccess(self.dependencies_.clock->wallNow());
            self.startedUnderProtection_ = false;
        }
        self.reduceAndEmit(event);
    });
}

// The failure has to be stored before the event is reduced: the reduction that returns the machine
// to idle takes takeFailure_ out and passes it to endPress().
void SttRuntime::failTake(std::uint64_t generation, SttFailure failure) {
    post([generation, failure](SttRuntime& self) {
        if (!self.isCurrent(generation)) return;
        self.takeFailure_ = failure;
        self.reduceAndEmit(SttStateMachine::Event::transcriptFailed());
    });
}

// Ends a take that gave no text. If speech was heard and no failure is recorded yet, the person
// gets nothingRecognised; an earlier cause such as microphoneLost is kept. Without speech or an
// earlier failure takeFailure_ stays empty, so the press ends as nothingHeard.
void SttRuntime::endWithoutWords(std::uint64_t generation) {
    post([generation](SttRuntime& self) {
        if (!self.isCurrent(generation)) return;
        if (self.takeHadSpeech_ && !self.takeFailure_)
            self.takeFailure_ = SttFailure{SttFailure::Kind::nothingRecognised, std::nullopt, self.takeKeptAudio_};
        self.reduceAndEmit(SttStateMachine::Event::transcriptFailed());
    });
}

// Returns once the work posted before this call has run. Work still on the pool, and whatever it
// posts later, is not waited for.
void SttRuntime::flush() { queue_.sync([] {}); }

// ---- Lifecycle ------------------------------------------------------------------------------

bool SttRuntime::start() {
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    // The tap gets a weak reference, so it does not keep the runtime alive. Keys that arrive
    // before the flag below is set are queued, and processKey() drops them if the runtime is still
    // disabled when it reaches them.
    if (!dependencies_.tap || !dependencies_.tap->start([weak](const InputEvent& event) {
            if (auto self = weak.lock()) self->handle(event);
        })) {
        // On this path nothing has been enabled, posted or started, so the caller can call start()
        // again.
        runtimeLog().error("stt keyboard tap failed to install");
        return false;
    }
    {
        std::lock_guard lock(gateMutex_);
        runtimeEnabled_ = true;
    }
    // The flag is tested again on the queue, because stop() may have been called between the post
    // and this point; the machine and the engines are then left alone.
    post([](SttRuntime& self) {
        if (!self.isEnabled()) return;
        self.reduceAndEmit(SttStateMachine::Event::started(true));
        self.syncEngines(self.machine_.configuration());
    });
    // The ticker's callback only posts, so the sweep runs on the queue together with the other
    // uses of the engines.
    if (dependencies_.maintenanceTicker)
        dependencies_.maintenanceTicker->start([weak](WallTime tick) {
            if (auto self = weak.lock()) self->post([tick](SttRuntime& s) { s.idleSweep(tick); });
        });
    runtimeLog().info("stt runtime started");
    return true;
}

// Closes the gate first, so queued work finds the runtime disabled, then silences the ticker and
// the tap, then cleans up on the queue and waits for its answer. The answer is true when a take
// goes on to deliver. In that case finishStop() runs later, from takeSettled().
void SttRuntime::stop(TakeInFlight take) {
    {
        std::lock_guard lock(gateMutex_);
        runtimeEnabled_ = false;
        preparationGate_.invalidate();
        // Whatever take is under way keeps its generation until the queue has looked at it.
        if (take == TakeInFlight::finish) finishingGeneration_ = sessionGate_.current;
        else sessionGate_.invalidate();
    }
    if (dependencies_.maintenanceTicker) dependencies_.maintenanceTicker->stop();
    if (dependencies_.tap) dependencies_.tap->stop();
    // Held strongly: the clean-up runs even when the host drops the runtime at once.
    auto finishing = std::make_shared<std::promise<bool>>();
    // The promise is shared with the queued work, so a stop that has given up waiting still leaves
    // a valid place for the late answer.
    auto answer = finishing->get_future();
    queue_.post([self = shared_from_this(), take, finishing]() mutable {
        finishing->set_value(self->stopOnQueue(take));
        // A stop that did not wait for this may have left the last hold here: never on the queue.
        ThreadPool::shared().post([hold = std::move(self)] {});
    });
    // Joined: when stop() returns, the take's work on the pool has ended (or is named in the log),
    // unless a take goes on to deliver.
    // The queue's answer is waited for within a bound: work on it that a stalled disk holds must
    // not hold the quit; the stop then runs there whenever the queue gets to it.
    if (!queue_.isCurrent()) {
        // On the queue itself the wait is skipped, since the answer could not come before this
        // call returned. Elsewhere there are three outcomes: no answer in time stops the pool work
        // here, false stops it too, and true leaves tasks_ running because the take's
        // transcription and delivery run there.
        if (answer.wait_for(stopQueueLimit) != std::future_status::ready) {
            runtimeLog().error("the dictation queue did not answer the stop within {} ms; stopping without it",
                               stopQueueLimit.count());
            tasks_.stop();
        } else if (!answer.get()) {
            tasks_.stop();
        }
    }
    runtimeLog().info("stt runtime stopped");
}

// Tells the host how the take that outlived stop() is doing. While finishingGeneration_ is set the
// take is either with the inserter or still under way. After finishStop() resets it,
// finishingTakeLost_, set by endPress(), tells whether the take ended without landing.
SttRuntime::FinishingTake SttRuntime::finishingTake() const {
    std::lock_guard lock(gateMutex_);
    if (finishingGeneration_)
        return insertingGeneration_ == finishingGeneration_ ? FinishingTake::withInserter : FinishingTake::underWay;
    return finishingTakeLost_ ? FinishingTake::lost : FinishingTake::none;
}

// The queue's half of stop(): returns true when the take under way is left to finish, and false
// when everything was cleaned up here. A recording is first turned into a transcription by the
// stop request, so the test after it sees the transcribing mode and keeps the runtime for it.
bool SttRuntime::stopOnQueue(TakeInFlight take) {
    cancelPendingRecordingStart();
    // A stopped runtime hears no release: its hold on the program's keystrokes ends here.
    if (std::exchange(keyHeldReported_, false) && dependencies_.insertionWitness)
        dependencies_.insertionWitness->dictationKeyHeld(false);
    preparationStop_.request_stop();
    if (take == TakeInFlight::finish && isCurrent(sessionGeneration_)) {
        if (machine_.mode().kind == SttStateMachine::Mode::Kind::recording) {
            // The person's words so far are transcribed, as if the key had been let go.
            runtimeLog().info("recording cut short: dictation stopped; transcribing what was recorded");
            // Set before the stop request, so the cause is already recorded if the reduction ends
            // the take at once. If the take goes on, the cause is passed along when its press
            // ends.
            takeFailure_ = SttFailure{SttFailure::Kind::recordingCutShort, std::nullopt, false};
            activation_.handle(MicActivationPolicy::Trigger::cancel);
            reduceAndEmit(SttStateMachine::Event::recordingStopRequested(dependencies_.clock->now()));
        }
        // Looking at the machine's mode is not enough, because it can be idle again while the text
        // is still being inserted. deliveringGeneration_ stays set until takeSettled(), which
        // covers that stretch.
        const bool delivering = deliveringGeneration_ == sessionGeneration_;
        if (machine_.mode().kind == SttStateMachine::Mode::Kind::transcribing || delivering) {
            runtimeLog().info("dictation stopped; the take under way finishes and delivers first");
            // Posted work holds the runtime weakly, so without this strong reference a host that
            // drops its own would cut the finishing take off. finishStop() gives it up.
            finishingHold_ = shared_from_this();
            return true;
        }
    }
    finishStop();
    return false;
}

// Called when a delivery has ended, and also when a take ended without one during a stop. Only the
// current session's take completes a pending stop: with delivery 4 still running while take 5 is
// transcribed, settling 4 leaves finishingHold_ alone and settling 5 runs finishStop().
void SttRuntime::takeSettled(std::uint64_t generation) {
    if (deliveringGeneration_ == generation) deliveringGeneration_.reset();
    if (finishingHold_ && generation == sessionGeneration_) finishStop();
}

// The final clean-up, run at once by stopOnQueue() or later by takeSettled(). The generation is
// invalidated first, so callbacks from the capture and results from the pool that are already
// queued are refused while the rest is taken down.
void SttRuntime::finishStop() {
    {
        std::lock_guard lock(gateMutex_);
        finishingGeneration_.reset();
        sessionGate_.invalidate();
    }
    // The capture is shared with whichever runtime replaced this one: only a capture this runtime
    // still runs is ended, and only then are the handlers its own.
    if (std::exchange(ownsCapture_, false)) {
        // Removing the handlers also resets the voice activity detector; the other branch resets
        // just the detector, as the shared capture's handlers may belong to another runtime there.
        removeCaptureHandlers();
        if (dependencies_.capture) dependencies_.capture->cancel();
    } else {
        std::lock_guard lock(vadLock_);
        vad_.reset();
    }
    insertionStop_.request_stop();
    transcribeStop_.request_stop();
    choiceStop_.request_stop();
    raceCollector_.reset();
    safetyStop_.cancel();
    reduceAndEmit(SttStateMachine::Event::recordingCancelled());
    releaseTakeHolds();
    unloadAllEngines("runtime stopped");
    // The last hold may go here: let it go on the pool, never on the runtime's own queue.
    if (finishingHold_) ThreadPool::shared().post([hold = std::move(finishingHold_)] {});
}

// Takes over new settings on the queue. During a take the activation policy and the engines are
// left as they are; reduceAndEmit() brings them up to date when the machine returns to idle.
void SttRuntime::apply(const SpeechToTextConfiguration& configuration) {
    post([configuration](SttRuntime& self) {
        const DictationHotKeyIdentity identity(configuration);
        // Replacing the processor throws away what it knows about keys now held, so this happens
        // only when a hotkey setting changed. The witness is then told of the new key state, and a
        // start still pending for the old hotkey is dropped.
        if (!(identity == self.hotKeyIdentity_)) {
            self.hotKey_ = makeHotKeyProcessor(configuration);
            self.hotKeyIdentity_ = identity;
            self.reportKeyHeld();
            self.cancelPendingRecordingStart();
        }
        if (self.idleMode()) self.activation_.reconfigure(configuration);
        self.reduceAndEmit(SttStateMachine::Event::configChanged(configuration));
        if (self.idleMode()) self.syncEngines(configuration);
    });
}

// The generation is invalidated on the caller's thread, so results already waiting in the queue
// are refused before the posted part gets its turn. The posted part then stops the pool work and
// brings the policy and the machine back to rest.
void SttRuntime::cancelCurrentTake() {
    {
        std::lock_guard lock(gateMutex_);
        sessionGate_.invalidate();
    }
    post([](SttRuntime& self) {
        self.cancelPendingRecordingStart();
        // A delivery is this take's only while no later take has begun.
        if (self.deliveringGeneration_ == self.sessionGeneration_) self.insertionStop_.request_stop();
        self.transcribeStop_.request_stop();
        self.choiceStop_.request_stop();
        self.activation_.handle(MicActivationPolicy::Trigger::cancel);
        self.reduceAndEmit(SttStateMachine::Event::recordingCancelled());
        if (self.hooks.onTranscriptProcessingChanged) self.hooks.onTranscriptProcessingChanged(false);
    });
}

// Covers both stages of a take. One that already runs for this target is cancelled now. A start
// whose target is still being looked up cannot be matched yet, so the target is remembered with
// the start's generation and compared when the lookup returns. The generation keeps the note from
// reaching a later press.
void SttRuntime::cancelPracticeTake(const std::string& targetBundleIdentifier) {
    post([targetBundleIdentifier](SttRuntime& self) {
        self.cancelledPendingTarget_ = std::make_pair(self.pendingStartGeneration_, targetBundleIdentifier);
        if (self.sessionTargetBundleIdentifier_ == targetBundleIdentifier) self.cancelCurrentTake();
    });
}

// Forgets what was prepared or known to be available and stops the preparation under way, then
// prepares afresh. If a take is running, its engines are left alone and the synchronisation
// follows when that take ends.
void SttRuntime::modelsDidChange() {
    post([](SttRuntime& self) {
        if (!self.isEnabled()) return;
        self.preparationIdentity_.reset();
        self.preparedResourceIdentity_.reset();
        self.preparedBackends_.clear();
        self.availableSpeechBackends_.reset();
        self.preparationStop_.request_stop();
        {
            std::lock_guard lock(self.gateMutex_);
            self.preparationGate_.invalidate();
        }
        if (self.idleMode()) self.syncEngines(self.machine_.configuration());
    });
}

// An answer for a language that is no longer configured is dropped, since it was asked under older
// settings. An answer equal to the known one stops here too, which saves a needless engine
// synchronisation.
void SttRuntime::updateAvailableSpeechBackends(const std::set<SpeechToTextBackend>& backends,
                                               const std::optional<std::string>& language) {
    post([backends, language](SttRuntime& self) {
        if (language != self.machine_.configuration().language) return;
        if (self.availableSpeechBackends_ == backends && self.availableSpeechLanguage_ == language) return;
        self.availableSpeechBackends_ = backends;
        self.availableSpeechLanguage_ = language;
        if (self.idleMode()) self.syncEngines(self.machine_.configuration());
    });
}

// ---- Core -----------------------------------------------------------------------------------

bool SttRuntime::idleMode() const {
    // Waiting for microphone permission counts as idle, because no take runs then: a press may
    // begin one and the engines may be exchanged.
    const auto kind = machine_.mode().kind;
    return kind == SttStateMachine::Mode::Kind::idle || kind == SttStateMachine::Mode::Kind::needsMicPermission;
}

// During a take this is the configuration resolved for the target application; otherwise it is the
// machine's own. The reference can point into sessionConfiguration_, which reduceAndEmit() resets
// at the end of the take, so work that outlasts the take has to copy it.
const SpeechToTextConfiguration& SttRuntime::takeConfiguration() const {
    return sessionConfiguration_ ? *sessionConfiguration_ : machine_.configuration();
}

// A take in hyper mode without any hyper engine falls back to the default engine. The list is
// empty when there is no default engine either.
std::vector<SpeechToTextBackend> SttRuntime::activeEngineBackends() const {
    std::vector<SpeechToTextBackend> out;
    if (takeConfiguration().hyperMode && !hyperEngines_.empty()) {
        for (const auto& engine : hyperEngines_) out.push_back(engine->backend());
    } else if (defaultEngine_) {
        out.push_back(defaultEngine_->backend());
    }
    return out;
}

// Builds the part of the snapshot that the callers share; they add the format, the microphone's
// state and the interruption count. Raise liveInfoSeq_ before calling it: the consumer's gate
// refuses a number it has already applied, so an info sent under the old number would be dropped.
SttLiveInfo SttRuntime::liveInfo(SttActivity activity) const {
    SttLiveInfo info;
    info.activity = activity;
    if (defaultEngine_) info.backend = defaultEngine_->backend();
    if (machine_.mode().kind == SttStateMachine::Mode::Kind::recording) info.startedAt = machine_.mode().startedAt;
    info.isHyper = takeConfiguration().hyperMode && !hyperEngines_.empty();
    info.engines = activeEngineBackends();
    // With three hyper engines this gives 3. A plain take gives 1, even when there is no default
    // engine, as the count must not fall below 1.
    info.engineCount = std::max<int>(1, static_cast<int>(info.isHyper ? hyperEngines_.size() : 1));
    info.partialTranscript = latestPartialTranscript_;
    info.profileName = sessionProfileName_;
    info.seq = liveInfoSeq_;
    if (activity == SttActivity::recording) {
        info.downloadBytesOnStop = downloadBytesOnStop_;
        info.endsOnRelease = activation_.mode() != MicActivationPolicy::Mode::tapToToggle;
    }
    return info;
}

// Feeds one event to the state machine, performs the effects it returns, reports a changed
// activity and, when a running take has just become idle, settles the press and clears the take's
// state. Whether a take was running is noted before the reduction, as the machine no longer tells
// afterwards.
void SttRuntime::reduceAndEmit(const SttStateMachine::Event& event) {
    const bool takeWasRunning = !idleMode();
    // Has to run before the event is reduced, since the machine leaves the recording mode there. A
    // take counts as silent when its microphone never went live although enough time has passed
    // both since the press and since the capture started; a short press or a late capture start
    // alone does not count.
    if (event.kind == SttStateMachine::Event::Kind::recordingStopRequested &&
        machine_.mode().kind == SttStateMachine::Mode::Kind::recording && press_ && !press_->live() && captureStartedAt_ &&
        secondsBetween(pressedAt_, dependencies_.clock->now()) >= silentMicrophoneSeconds &&
        secondsBetween(*captureStartedAt_, dependencies_.clock->now()) >= silentMicrophoneRunSeconds)
        silentAtStop_ = true;
    const auto effects = machine_.reduce(event);
    // Effects can call back into this method: a failed capture start reduces recordingStartFailed
    // from inside perform(). That inner call sees the running take and ends it. The outer call
    // began from idle, so takeWasRunning is false and the press is not ended twice.
    perform(effects);
    const SttActivity activity = activityOf(machine_);
    // startCapture() sends the recording info itself and sets lastEmittedActivity_, so the same
    // activity is not sent again here. The first-run flag is raised on leaving the transcribing
    // activity, which is why the info sent on entering it still says firstRun for the first
    // transcription.
    if (activity != lastEmittedActivity_) {
        if (lastEmittedActivity_ == SttActivity::transcribing && activity != SttActivity::transcribing)
            didFirstTranscribeThisLaunch_ = true;
        lastEmittedActivity_ = activity;
        ++liveInfoSeq_;
        SttLiveInfo info = liveInfo(activity);
        if (dependencies_.capture) info.format = dependencies_.capture->lastFormat();
        info.firstRun = activity == SttActivity::transcribing && !didFirstTranscribeThisLaunch_;
        if (hooks.onLiveInfoChanged) hooks.onLiveInfoChanged(info);
    }
    if (idleMode()) releaseTakeHolds();
    // A take that ended without handing its text to a delivery lets the next take's go.
    if (idleMode()) takeTurn_.end();
    if (takeWasRunning && idleMode()) {
        using Kind = SttStateMachine::Event::Kind;
        using Ending = DictationPress::Ending;
        // Both failures are taken out with exchange, so a cause from this take cannot be reported
        // for the next one.
        auto failure = std::exchange(takeFailure_, std::nullopt);
        const bool delivered = (event.kind == Kind::transcriptReady && !event.text.empty()) ||
                               (event.kind == Kind::transcriptChosen && event.selection && !event.selection->text.empty());
        const auto startFailure = std::exchange(captureStartFailure_, std::nullopt);
        // The first match wins: a failed start, then delivered text, then a recorded failure, then
        // a cancel. Take a microphone lost halfway whose audio still gave text: the ending is
        // delivered, and the failure is passed along with it, so that press_->end() can weigh
        // both.
        const Ending ending = event.kind == Kind::recordingStartFailed ? Ending::startFailed
                              : delivered                               ? Ending::delivered
                              : failure                                 ? Ending::failed
                              : event.kind == Kind::recordingCancelled  ? Ending::cancelled
                                                                        : Ending::nothingHeard;
        endPress(ending, std::move(failure), startFailure);
        // Without a delivery nobody else reports the take as settled, so a stop waiting for it has
        // to be told from here. A take with a delivery is reported by the delivery task.
        if (deliveringGeneration_ != sessionGeneration_ && finishingHold_) {
            // Settled after this reduction is done, not inside it.
            post([generation = sessionGeneration_](SttRuntime& self) { self.takeSettled(generation); });
        }
        safetyStop_.cancel();
        stopLivePartialPreview();
        latestPartialTranscript_.reset();
        sessionConfiguration_.reset();
        sessionProfileName_.reset();
        // The take may have run with an application profile's settings, so the policy and the
        // engines return to the general ones. Changes that apply() and modelsDidChange() held back
        // during the take also come into force here.
        activation_.reconfigure(machine_.configuration());
        syncEngines(machine_.configuration());
    }
}

void SttRuntime::endPress(DictationPress::Ending ending, std::optional<SttFailure> failure,
                          std::optional<CaptureStartFailure> startFailure) {
    // Copied before the failure is moved into press_->end(). With a press, the verdict's notice
    // replaces it; without one, the failure itself is what the person is told.
    std::optional<SttFailure> notice = failure;
    if (press_) {
        const auto verdict = press_->end(ending, std::move(failure), startFailure);
        press_.reset();
        notice = verdict.notice;
        // The flag is written under the gate lock because the host reads it through
        // finishingTake() from its own thread.
        if (finishingHold_ && (verdict.outcome == DictationPress::Outcome::audioKept ||
                               verdict.outcome == DictationPress::Outcome::toldWhy)) {
            std::lock_guard lock(gateMutex_);
            finishingTakeLost_ = true;
        }
        if (verdict.outcome == DictationPress::Outcome::toldWhy && notice)
            runtimeLog().info("press ended without a recording: {}", notice->notice());
        // Reprocess offers the last take's audio only while no press has come since, unless that
        // take did not land: then its audio stays until one with speech replaces it.
        if (verdict.outcome == DictationPress::Outcome::landed && std::exchange(takeKeptAudio_, false) &&
            hooks.onDictationAudioLanded)
            hooks.onDictationAudioLanded();
        // A press counts as refused when its start failed, or when it was released early and the
        // person was told why. A quick release that passed without a message is not reported.
        const bool refused = ending == DictationPress::Ending::startFailed ||
                             (ending == DictationPress::Ending::releasedBeforeStart &&
                              verdict.outcome == DictationPress::Outcome::toldWhy);
        if (refused && hooks.onPressKeptNoAudio) hooks.onPressKeptNoAudio();
    }
    if (notice && hooks.onTakeFailed) hooks.onTakeFailed(*notice);
}

// The generation is raised even when no timer is pending: an audio-state query or a target lookup
// may still be under way for the start, and both compare the generation when they come back. The
// result tells only whether a scheduled start was dropped.
bool SttRuntime::cancelPendingRecordingStart() {
    ++pendingStartGeneration_;
    if (!pendingStartTask_) return false;
    pendingStartTask_->cancel();
    pendingStartTask_.reset();
    return true;
}

// ---- Hotkeys and the start ------------------------------------------------------------------

void SttRuntime::handle(const InputEvent& event) {
    // Taken as the event arrives, so that hold times and latencies do not include the wait in the
    // queue.
    const MonotonicTime at = dependencies_.clock->now();
    if (event.type == InputEvent::Type::mouseMoved) return;
    // Done at once under its own lock, without waiting for the queue: a click can move the caret,
    // and a delivery running on the pool must not go on as if the text position were unchanged.
    if (event.type == InputEvent::Type::mouseDown || event.type == InputEvent::Type::inputInterrupted) {
        std::lock_guard lock(insertionLock_);
        consecutiveInsertion_.forget();
    }
    if (event.type == InputEvent::Type::mouseDown) {
        post([at](SttRuntime& self) {
            const auto output = self.hotKey_.processMouseClick(at);
            self.reportKeyHeld();
            if (output) self.handleHotKeyOutput(*output, at);
        });
        return;
    }
    const auto key = event.keyEvent();
    if (!key) return;
    // Asked here, as the key arrives: by the time the queue runs, the menu it closed is gone.
    const bool escapeIsOurs = event.type == InputEvent::Type::keyDown && key->key == KeyCode::escape &&
                              dependencies_.ownWindowHoldsKeyboard && dependencies_.ownWindowHoldsKeyboard(at);
    post([key = *key, at, escapeIsOurs](SttRuntime& self) { self.processKey(key, at, escapeIsOurs); });
}

void SttRuntime::processKey(const KeyEvent& key, MonotonicTime at, bool escapeIsOurs) {
    // Every press is offered to the witness, so the paste keystroke's press is claimed by its own
    // copy from the tap and cannot be left for a person's later one.
    const bool own = key.key && dependencies_.insertionWitness &&
                     dependencies_.insertionWitness->claimOwnKeyPress(*key.key, key.modifiers, at);
    // Tested after the claim above, so the paste keystroke's own copy is claimed even when the
    // runtime has been disabled in the meantime.
    if (!isEnabled()) return;
    if (escapeIsOurs) {
        // It closes one of our own menus or dialogs: no dictation key, whatever the take is doing.
        // Only a running take is worth the line: without one, every Escape on the tray menu is this.
        if (!idleMode()) runtimeLog().info("Escape went to the application's own menu or dialog; the take goes on");
        std::lock_guard lock(insertionLock_);
        consecutiveInsertion_.keyPressed(own, at);
        return;
    }
    // Escape during transcription depends on the take. A race between engines settles for what the
    // finished engines have; a single engine has nothing to choose from, so the take is cancelled.
    // In both cases the key does not reach the hotkey processor.
    if (key.key == KeyCode::escape && machine_.mode().kind == SttStateMachine::Mode::Kind::transcribing) {
        if (takeConfiguration().hyperMode && !hyperEngines_.empty()) {
            finalizeTranscriptionNow();
        } else {
            runtimeLog().info("transcription cancelled with Escape");
            reduceAndEmit(SttStateMachine::Event::recordingCancelled());
        }
        return;
    }
    auto output = hotKey_.process(key, at);
    reportKeyHeld();
    // A key that means nothing to the hotkey is ordinary typing and is noted for the next
    // insertion, together with whether it was the runtime's own paste keystroke.
    if (key.key && !output) {
        std::lock_guard lock(insertionLock_);
        consecutiveInsertion_.keyPressed(own, at);
    }
    // A toggled take has no key held, so the processor is idle and would let Escape pass.
    if (!output && key.key == KeyCode::escape && machine_.mode().kind == SttStateMachine::Mode::Kind::recording &&
        activation_.mode() == MicActivationPolicy::Mode::tapToToggle && activation_.isRecording())
        output = HotKeyProcessor::Output::cancel;
    if (!output) return;
    // The time of a start is kept until emitMicLive() measures how long the microphone took to go
    // live. For the other outputs the wait between the key's arrival and this point is the latency
    // recorded.
    if (*output == HotKeyProcessor::Output::startRecording) {
        activationRequestedAt_ = at;
    } else {
        const double milliseconds = secondsBetween(at, dependencies_.clock->now()) * 1000;
        if (hooks.recordLatency) hooks.recordLatency(Latency::releaseHandling, milliseconds);
        runtimeLog().info("stt release queue ms={:f}", milliseconds);
    }
    handleHotKeyOutput(*output, at);
}

// Translates the hotkey processor's output into a start, or into a trigger for the activation
// policy, and settles starts that have not yet become a take.
void SttRuntime::handleHotKeyOutput(HotKeyProcessor::Output output, MonotonicTime at) {
    using Trigger = MicActivationPolicy::Trigger;
    // This is the general setting, which decides how a press starts. activation_ can be in another
    // mode during a take, because the target's profile reconfigures it, and so it is asked when a
    // press may end a running take.
    const bool tapToToggle = machine_.configuration().activationMode == ActivationMode::tapToToggle;
    if (output == HotKeyProcessor::Output::startRecording) {
        // The press that ends a toggled take stops at once: no start delay applies to a stop.
        if (activation_.mode() == MicActivationPolicy::Mode::tapToToggle && activation_.isRecording()) {
            cancelPendingRecordingStart();
            commitRecordingStart(at, false);
            return;
        }
        // Told at once, not after the start delay: a short press would otherwise pass unanswered.
        if (refusePressDuringTake()) return;
        // The second argument says whether the key must still be down when the start is carried
        // out, which a toggled press does not require.
        scheduleRecordingStart(at, !tapToToggle);
        return;
    }
    const Trigger trigger = output == HotKeyProcessor::Output::stopRecording ? Trigger::keyUp
                            : output == HotKeyProcessor::Output::cancel      ? Trigger::cancel
                                                                             : Trigger::keyDiscard;
    // A release ends a start that is still waiting, except for a toggled press. With a start delay
    // of 200 ms and a tap of 80 ms, a toggled take still starts when the delay is over, while a
    // held one ends here as releasedBeforeStart.
    if (pendingStartTask_ && !(trigger == Trigger::keyUp && tapToToggle)) {
        cancelPendingRecordingStart();
        endPress(trigger == Trigger::keyUp ? DictationPress::Ending::releasedBeforeStart
                                           : DictationPress::Ending::cancelled);
        return;
    }
    // A cancel or discard during a race does not throw the transcription away; it settles for the
    // engines that have finished, as Escape does in processKey().
    if (trigger != Trigger::keyUp && machine_.mode().kind == SttStateMachine::Mode::Kind::transcribing &&
        takeConfiguration().hyperMode && !hyperEngines_.empty()) {
        finalizeTranscriptionNow();
        return;
    }
    const auto command = activation_.handle(trigger);
    // A release while the target of the start is looked up voids that start: the press ends here.
    const bool voidsCommit = committingGeneration_ == pendingStartGeneration_ && idleMode();
    if (command == MicActivationPolicy::Command::stop || command == MicActivationPolicy::Command::cancel) {
        // Raising the generation makes a target lookup that is still on the pool come back to a
        // start that no longer counts.
        ++pendingStartGeneration_;
        if (voidsCommit) {
            committingGeneration_.reset();
            // Released while the sound server kept the start waiting: told why nothing recorded.
            const double waited = secondsBetween(commitAskedAt_, at);
            // The sound server is blamed only while the lookup task is actually waiting for it,
            // and only after a wait longer than both the configured delay and the unanswered-start
            // limit. A release within the ordinary delay gets no such explanation.
            if (press_ && awaitingSoundServer_ && awaitingSoundServer_->load() &&
                waited > std::max(machine_.configuration().hotkeyStartDelay, unansweredStartSeconds))
                press_->serverStalled();
            endPress(command == MicActivationPolicy::Command::stop ? DictationPress::Ending::releasedBeforeStart
                                                                   : DictationPress::Ending::cancelled);
        }
    }
    if (command == MicActivationPolicy::Command::stop) reduceAndEmit(SttStateMachine::Event::recordingStopRequested(at));
    else if (command == MicActivationPolicy::Command::cancel) reduceAndEmit(SttStateMachine::Event::recordingCancelled());
}

// Begins a start: drops any earlier pending one, opens a new press when idle, and then picks
// between an immediate commit and a delayed one that first asks for the audio state.
void SttRuntime::scheduleRecordingStart(MonotonicTime at, bool requireStillHeld) {
    cancelPendingRecordingStart();
    if (idleMode()) {
        // A newer press replaces a start still pending.
        if (press_) endPress(DictationPress::Ending::cancelled);
        press_.emplace();
        pressedAt_ = at;
    }
    runtimeLog().info("stt activation requested");
    const auto& configuration = machine_.configuration();
    if (dependencies_.capture && dependencies_.capture->soundServerAbsent()) {
        // Nothing to protect and nothing to wait for: the start asks the server now and says at
        // once when there is none.
        runtimeLog().info("press during a sound-server outage; asking the server now");
        if (press_) press_->serverAbsent();
        pendingStartProtected_ = false;
        commitRecordingStart(dependencies_.clock->now(), requireStillHeld);
        return;
    }
    // Without a delay there is no time to ask for the audio state, so the start is committed now
    // and is not counted as protected.
    if (configuration.hotkeyStartDelay <= 0) {
        pendingStartProtected_ = false;
        commitRecordingStart(at, requireStillHeld);
        return;
    }
    // Read after cancelPendingRecordingStart() has raised it, so it names this press; the answers
    // below carry it and are dropped if a newer press or a cancel comes first.
    const std::uint64_t generation = pendingStartGeneration_;
    if (!dependencies_.audioStateSnapshot) {
        decideRecordingStart(generation, at, requireStillHeld, MicStartDelayPolicy::AudioState{});
        return;
    }
    // The audio state is the sound server's answer: asked off the queue, and waited for only as
    // long as the press waits anyway. A server that does not answer by then delays nothing.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    const auto answer = [weak, generation, at, requireStillHeld,
                         answered](std::optional<MicStartDelayPolicy::AudioState> audio) {
        // The timer and the audio-state query both call this, on different threads. The exchange
        // lets the first through and turns the second away, so the start is decided once.
        if (answered->exchange(true)) return;
        if (auto self = weak.lock())
            self->post([generation, at, requireStillHeld, audio](SttRuntime& s) {
                s.decideRecordingStart(generation, at, requireStillHeld, audio);
            });
    };
    // The timer gives the answer "unknown" when the start delay is over. Until the decision runs,
    // the task also marks the start as pending, which is what an early release looks for.
    pendingStartTask_ = dependencies_.scheduler->schedule(runtimeSeconds(configuration.hotkeyStartDelay),
                                                          [answer] { answer(std::nullopt); });
    ThreadPool::shared().postBlocking(
        [snapshot = dependencies_.audioStateSnapshot, selecting = dependencies_.selectingInput,
         uid = configuration.inputDeviceUID, answered, answer] {
            // The timer may have answered before a pool thread was free; asking the sound server
            // would then serve no one.
            if (answered->load()) return;
            auto audio = snapshot();
            if (uid && selecting) audio = selecting(*uid, audio);
            answer(audio);
        },
        "q.stt-audio-state");
}

// Decides on the queue how long this press still has to wait, from the audio state, the kind of
// press and the adaptive multiplier. An empty state means that the sound server did not answer in
// time; the default state then stands in for it.
void SttRuntime::decideRecordingStart(std::uint64_t generation, MonotonicTime at, bool requireStillHeld,
                                      std::optional<MicStartDelayPolicy::AudioState> audio) {
    if (generation != pendingStartGeneration_) return;
    // When the query answered first, the timer is still running and must be cancelled; when the
    // timer answered, its finished task is merely let go.
    if (pendingStartTask_) {
        pendingStartTask_->cancel();
        pendingStartTask_.reset();
    }
    const auto& configuration = machine_.configuration();
    if (!audio) {
        if (press_) press_->serverStalled();
        runtimeLog().info("the sound server did not answer in time whether Bluetooth audio plays; starting without it");
    }
    const double multiplier = adaptiveDelay_.multiplier(dependencies_.clock->wallNow());
    const auto decision = MicStartDelayPolicy::decision(
        configuration, requireStillHeld ? MicStartDelayPolicy::StartIntent::hold : MicStartDelayPolicy::StartIntent::discrete,
        audio.value_or(MicStartDelayPolicy::AudioState{}), multiplier);
    // Kept until the start is committed, where it becomes startedUnderProtection_; send() later
    // uses that to report a successful protected take to the adaptive delay.
    pendingStartProtected_ = decision.protectsBluetoothAudio;
    if (decision.protectsBluetoothAudio && configuration.hotkeyStartDelay < decision.delay)
        runtimeLog().info("bluetooth mic + bluetooth output audio active; delaying mic start {:.3f}s (adaptive ×{:.2f})",
                          decision.delay, decision.outputMultiplier);
    // The wait counts from the press: the time the answer took is part of it.
    const double remaining = decision.delay - secondsBetween(at, dependencies_.clock->now());
    // With a decided delay of 0.5 s and 0.2 s gone since the press, 0.3 s remain and the timer is
    // set to 300 ms. Once the time is used up the start is committed here. The negated comparison
    // also sends a value that is not a number this way, not into the timer.
    if (!(remaining > 0)) {
        commitRecordingStart(dependencies_.clock->now(), requireStillHeld);
        return;
    }
    const auto milliseconds = std::chrono::milliseconds(std::lround(std::max(0.0, remaining * 1000)));
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    pendingStartTask_ = dependencies_.scheduler->schedule(milliseconds, [weak, generation, requireStillHeld] {
        if (auto self = weak.lock())
            self->post([generation, requireStillHeld](SttRuntime& s) {
                // Cancelling a timer does not take back work it has already posted, so the
                // generation is compared once more before the start goes ahead.
                if (generation != s.pendingStartGeneration_) return;
                s.pendingStartTask_.reset();
                s.commitRecordingStart(s.dependencies_.clock->now(), requireStillHeld);
            });
    });
}

// Turns a press into a take in two steps. On the queue, the policy accepts the press and
// everything the lookup needs is copied. On the pool, the target is resolved and the sound server
// awaited. The posted answer then tests again whether the start still counts before it sets up the
// session.
void SttRuntime::commitRecordingStart(MonotonicTime at, bool requireStillHeld) {
    // For a held press an idle processor means that the key was let go during the delay, so the
    // press ends before the policy hears of it.
    if (requireStillHeld && hotKey_.state().kind == HotKeyProcessor::State::Kind::idle) {
        endPress(DictationPress::Ending::releasedBeforeStart);
        return;
    }
    // Deciding here too, not when the target lookup comes back, keeps a late answer from starting
    // a take after the text arrived.
    if (refusePressDuringTake()) {
        if (idleMode()) endPress(DictationPress::Ending::cancelled);  // told by the press-during-take notice
        return;
    }
    const auto command = activation_.handle(MicActivationPolicy::Trigger::keyDown);
    if (command == MicActivationPolicy::Command::stop) {
        // The second press of a toggled take: a commit still in flight for the first is void.
        ++pendingStartGeneration_;
        reduceAndEmit(SttStateMachine::Event::recordingStopRequested(at));
        return;
    }
    if (command != MicActivationPolicy::Command::start) return;
    // The number is drawn before the hook is called, so the shell can file the target window under
    // it. The same number later travels with the delivery.
    pressTake_ = nextPressedTake();
    if (hooks.onDictationRecordingStarted) hooks.onDictationRecordingStarted(pressTake_);
    const SpeechToTextConfiguration base = machine_.configuration();
    const auto resolveTarget = hooks.resolveDictationTarget;
    const std::uint64_t generation = pendingStartGeneration_;
    // Marks the lookup as under way. A release that arrives meanwhile compares this with the
    // pending generation to recognise that it ends the press itself.
    committingGeneration_ = generation;
    const auto capture = dependencies_.capture;
    const auto clock = dependencies_.clock;
    const auto awaiting = std::make_shared<std::atomic<bool>>(false);
    awaitingSoundServer_ = awaiting;
    commitAskedAt_ = clock->now();
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    tasks_.postBlocking(
        [weak, base, resolveTarget, capture, clock, awaiting, generation, at,
         requireStillHeld](std::stop_token stop) {
            std::optional<DictationTargetContext> target;
            if (resolveTarget) target = resolveTarget(stop);
            ResolvedDictationProfile profile = DictationAppProfileResolver::resolve(base, target);
            // A stopped sound server is waited for here, not in the start on the queue: a
            // release, another press or a quit meanwhile is handled at once.
            bool stalled = false;
            if (capture) {
                const MonotonicTime asked = clock->now();
                // Raised just around the wait, so that a release handled on the queue can tell
                // waiting for the sound server from looking up the target.
                awaiting->store(true);
                capture->awaitSoundServer(profile.configuration.inputDeviceUID, stop);
                awaiting->store(false);
                stalled = secondsBetween(asked, clock->now()) > stalledStartSeconds;
            }
            auto self = weak.lock();
            if (!self) return;
            self->post([target, profile = std::move(profile), generation, at, requireStillHeld, stalled](SttRuntime& s) {
                // A newer press, a cancel or a release has raised the generation while the lookup
                // ran; its result is dropped, and whichever raised the generation has dealt with
                // the press.
                if (!s.isEnabled() || generation != s.pendingStartGeneration_) return;
                s.committingGeneration_.reset();
                if (stalled && s.press_) s.press_->serverStalled();
                if (!s.idleMode()) {
                    // No take starts, so the policy must not go on believing one records.
                    if (s.machine_.mode().kind != SttStateMachine::Mode::Kind::recording)
                        s.activation_.handle(MicActivationPolicy::Trigger::cancel);
                    return;
                }
                if (requireStillHeld && s.hotKey_.state().kind == HotKeyProcessor::State::Kind::idle) {
                    // Released while the target was looked up: the policy must not stay armed.
                    s.activation_.handle(MicActivationPolicy::Trigger::cancel);
                    s.endPress(DictationPress::Ending::releasedBeforeStart);
                    return;
                }
                const std::optional<std::string> bundle = target ? target->bundleIdentifier : std::nullopt;
                // cancelPracticeTake() was called while this lookup ran. Generation and target
                // must both match, so a press into another application starts as usual.
                if (s.cancelledPendingTarget_ && s.cancelledPendingTarget_->first == generation && bundle &&
                    *bundle == s.cancelledPendingTarget_->second) {
                    s.activation_.handle(MicActivationPolicy::Trigger::cancel);
                    s.endPress(DictationPress::Ending::cancelled);
                    return;
                }
                // The session has to be complete before the start is reduced: the capture effect
                // reads takeConfiguration() for the input device and the limits, and
                // holdTakeEngines() holds the engines that syncEngines() has just chosen.
                s.sessionTargetBundleIdentifier_ = bundle;
                s.sessionConfiguration_ = profile.configuration;
                s.activation_.reconfigure(profile.configuration);
                s.sessionProfileName_ = profile.profileName;
                s.startedUnderProtection_ = s.pendingStartProtected_;
                s.syncEngines(profile.configuration);
                if (profile.profileName) runtimeLog().info("dictation profile resolved: {}", *profile.profileName);
                s.reduceAndEmit(SttStateMachine::Event::recordingStartRequested(at));
            });
        },
        "q.stt-target");
}

// Tells the insertion witness only when the held state changes. Call it after whatever may change
// the processor's state, or the witness goes on with the old answer. A disabled runtime counts as
// holding no key.
void SttRuntime::reportKeyHeld() {
    const bool held = isEnabled() && hotKey_.state().kind == HotKeyProcessor::State::Kind::pressAndHold;
    if (held == keyHeldReported_ || !dependencies_.insertionWitness) return;
    keyHeldReported_ = held;
    dependencies_.insertionWitness->dictationKeyHeld(held);
}

// Returns true when the press was turned away, so callers must stop there.
bool SttRuntime::refusePressDuringTake() {
    if (machine_.mode().kind != SttStateMachine::Mode::Kind::transcribing || activation_.isRecording()) return false;
    // The take being transcribed keeps the session (its download may take minutes); the person is
    // told that this press started nothing, and how far that download is.
    if (takeModelStatus_.kind == ModelStatus::Kind::downloading)
        runtimeLog().info("press during a take: its model is still downloading ({}); no take started",
                          takeModelStatus_.menuLabel());
    else
        runtimeLog().info("press during a take: the last take is still being transcribed; no take started");
    if (hooks.onPressDuringTake) hooks.onPressDuringTake(takeModelStatus_);
    return true;
}

// Ends a race early: the engines are asked to stop, and the results collected so far are claimed
// and resolved on the pool. If claim() returns nothing, nothing is sent from here. Without a race
// only the stop request is made.
void SttRuntime::finalizeTranscriptionNow() {
    transcribeStop_.request_stop();
    if (!raceCollector_) return;
    auto collector = raceCollector_;
    auto engines = hyperEngines_;
    const SpeechToTextConfiguration configuration = takeConfiguration();
    const std::uint64_t generation = sessionGeneration_;
    Log::category("stt.hyper").info("hyper transcription finalized early by user — resolving from completed engines");
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    tasks_.postBlocking(
        [weak, collector, engines, configuration, generation, choice = choiceStop_.get_token()] {
            auto claimed = collector->claim();
            if (!claimed) return;
            if (auto self = weak.lock())
                self->resolveAndSend(std::move(*claimed), engines, configuration, generation, choice);
        },
        "q.stt-race");
}

// ---- Effects --------------------------------------------------------------------------------

void SttRuntime::perform(const std::vector<SttEffect>& effects) {
    for (const SttEffect& effect : effects) {
        switch (effect.kind) {
        case SttEffect::Kind::startCapture:
            // A failed start has already reduced recordingStartFailed and ended the take, so the
            // remaining effects of the start no longer apply.
            if (!startCapture()) return;
            break;
        case SttEffect::Kind::transcribeCapturedAudio:
            transcribeCapturedAudio();
            break;
        case SttEffect::Kind::discardCapture:
            discardCapture();
            break;
        case SttEffect::Kind::injectText:
            beginTranscriptInsertion(effect.text, takeConfiguration());
            break;
        case SttEffect::Kind::injectSelectedTranscript:
            if (effect.selection) {
                // The chosen transcript brings its own processing settings. They replace those in
                // a copy, which leaves the take's configuration unchanged.
                SpeechToTextConfiguration configuration = takeConfiguration();
                configuration.transcriptProcessing = effect.selection->processingConfiguration.validated();
                beginTranscriptInsertion(effect.selection->text, configuration);
            }
            break;
        case SttEffect::Kind::requestMicPermission:
            break;
        }
    }
}

// Opens a new session generation, clears what the last take left behind, reports the recording and
// starts the microphone. Returns false when the capture did not start; by then the failure has
// been reduced and the press ended.
bool SttRuntime::startCapture() {
    // The previous take's delivery goes on: a new press never cancels it.
    transcribeStop_.request_stop();
    choiceStop_.request_stop();
    {
        std::lock_guard lock(gateMutex_);
        // Beginning a generation makes results that earlier takes still have on the way out of
        // date, which is why it comes before the take's state is cleared.
        sessionGeneration_ = sessionGate_.begin();
    }
    sessionRecognition_.clear();
    recoverySegments_.clear();
    captureRecovery_.reset();
    inputInterruptionCount_ = 0;
    captureHealth_ = CaptureHealth::starting;
    takeFailure_.reset();
    captureStartedAt_.reset();
    silentAtStop_ = false;
    takeKeptAudio_ = false;
    takeHadSpeech_ = false;
    stablePartial_ = StablePartialTranscript(4096, 8);
    // The download size and the engine holds are settled before the live info below, which reports
    // that size to the indicator.
    downloadBytesOnStop_ = pendingDownloadBytes();
    holdTakeEngines();
    if (machine_.mode().kind == SttStateMachine::Mode::Kind::recording) {
        // Sent before the capture is started, because starting it can take noticeable time.
        // Recording the activity here keeps reduceAndEmit() from sending it again.
        ++liveInfoSeq_;
        lastEmittedActivity_ = SttActivity::recording;
        if (hooks.onLiveInfoChanged) hooks.onLiveInfoChanged(liveInfo(SttActivity::recording));
    }
    // The observers are in place before the capture starts, so its first buffer is not missed.
    installCaptureObservers(sessionGeneration_);
    const auto& configuration = takeConfiguration();
    const MonotonicTime asked = dependencies_.clock->now();
    const bool started = dependencies_.capture && dependencies_.capture->start(configuration.inputDeviceUID);
    // A start that took too long is noted on the press even if it succeeded, so its ending can be
    // explained by a slow sound server.
    if (press_ && secondsBetween(asked, dependencies_.clock->now()) > stalledStartSeconds) press_->serverStalled();
    if (started) {
        captureStartedAt_ = dependencies_.clock->now();
        ownsCapture_ = true;
        armSafetyStop(sessionGeneration_);
        if (machine_.mode().kind == SttStateMachine::Mode::Kind::recording)
            startLivePartialPreview(machine_.mode().startedAt);
        return true;
    }
    const auto failure =
        dependencies_.capture ? dependencies_.capture->lastStartFailure().value_or(CaptureStartFailure::failed)
                              : CaptureStartFailure::failed;
    runtimeLog().info("dictation start rejected: {}", CaptureStartFailures::describe(failure));
    // The handlers go first, and the policy is cancelled because it accepted the press and would
    // otherwise go on counting a recording. The cause is stored before the event is reduced, since
    // that reduction hands it to endPress().
    removeCaptureHandlers();
    activation_.handle(MicActivationPolicy::Trigger::cancel);
    captureStartFailure_ = failure;
    reduceAndEmit(SttStateMachine::Event::recordingStartFailed());
    return false;
}

// Earlier holds are let go first, so they do not pile up from take to take. A backend without a
// disk key gets no hold.
void SttRuntime::holdTakeEngines() {
    releaseTakeHolds();
    if (!dependencies_.modelRegistry) return;
    for (const auto backend : activeEngineBackends())
        if (const auto key = sttDiskKey(backend)) takeHolds_.push_back(dependencies_.modelRegistry->holdForTake(*key));
}

void SttRuntime::releaseTakeHolds() {
    // The list is emptied before the tokens are released, so calling this twice releases nothing
    // twice. The registry needs no test here: tokens are added only when there is one.
    for (const auto& token : std::exchange(takeHolds_, {})) dependencies_.modelRegistry->releaseTakeHold(token);
}

// A take never records longer than the validated maximum dictation length, whatever the
// activation mode: at that point it stops as if the key had been released, keeping the audio.
void SttRuntime::armSafetyStop(std::uint64_t generation) {
    // The earlier timer is cancelled, so one limit runs at a time. Its callback goes through
    // publish(), which drops it when the take is no longer current.
    safetyStop_.cancel();
    const double limit = takeConfiguration().vad.validated().dictationMaxDuration;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    safetyStop_ = dependencies_.scheduler->schedule(runtimeSeconds(limit), [weak, generation] {
        if (auto self = weak.lock())
            self->publish(generation, [](SttRuntime& s) {
                // The generation stays the same while the take is transcribed, so the mode must be
                // tested too: a timer that fires just as the key is released must not ask for a
                // second stop.
                if (s.machine_.mode().kind != SttStateMachine::Mode::Kind::recording) return;
                runtimeLog().info("dictation reached its maximum length; stopping the recording");
                s.activation_.handle(MicActivationPolicy::Trigger::cancel);
                s.reduceAndEmit(SttStateMachine::Event::recordingStopRequested(s.dependencies_.clock->now()));
            });
    });
}

void SttRuntime::removeCaptureHandlers() {
    if (!dependencies_.capture) return;
    dependencies_.capture->setMeterHandler(nullptr);
    dependencies_.capture->setLevelHandler(nullptr);
    {
        // feedVAD() runs on the capture's callback, so the detector is removed under its lock; a
        // callback already under way then finds it empty and returns.
        std::lock_guard lock(vadLock_);
        vad_.reset();
    }
    dependencies_.capture->setOnFirstBuffer(nullptr);
    dependencies_.capture->setHealthHandler(nullptr);
}

// Moves the take from recording to transcription. Everything the work on the pool needs is copied
// here on the queue, so it does not read state that a later take may already have replaced.
void SttRuntime::transcribeCapturedAudio() {
    safetyStop_.cancel();
    // The take's place among the deliveries is where its recording ended, however long its
    // transcription takes.
    takeTurn_ = deliveryTurns_->take();
    turnTake_ = pressTake_;
    auto capture = dependencies_.capture;
    if (capture) {
        capture->setMeterHandler(nullptr);
        capture->setLevelHandler(nullptr);
    }
    {
        std::lock_guard lock(vadLock_);
        vad_.reset();
    }
    lastEngineUseAt_ = dependencies_.clock->now();
    if (capture) capture->setHealthHandler(nullptr);
    // The preview is taken out of the runtime here and cancelled on the pool, because waiting for
    // it to let go would hold up the queue.
    auto preview = takeLivePartialPreview();
    // The take's finishing stops the capture from here on; a stop of this runtime leaves it alone.
    ownsCapture_ = false;
    // Set only while an interrupted input is being finalised. Its clip is then not yet among the
    // segments, so the transcription gets the future as well and can obtain the audio through it.
    auto recovery = captureRecovery_;
    auto segments = recoverySegments_;
    const std::uint64_t generation = sessionGeneration_;
    const SpeechToTextConfiguration configuration = takeConfiguration();
    std::shared_ptr<Transcribing> engine;
    std::vector<std::shared_ptr<Transcribing>> hyper;
    std::shared_ptr<RaceCollector> collector;
    // A take has either one engine or a race. The collector is made only for a race and is also
    // kept in raceCollector_, through which finalizeTranscriptionNow() can end it early.
    if (!configuration.hyperMode || hyperEngines_.empty()) {
        engine = defaultEngine_;
    } else {
        hyper = hyperEngines_;
        collector = std::make_shared<RaceCollector>();
        raceCollector_ = collector;
    }
    // A stop source that has been triggered stays triggered, and startCapture() triggers both, so
    // this transcription needs new ones.
    transcribeStop_ = std::stop_source();
    choiceStop_ = std::stop_source();
    // Forgets the model status of the last take, which a press during this one would otherwise be
    // told.
    takeModelStatus_ = ModelStatus::unknown();
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    tasks_.postBlocking(
        [weak, generation, configuration, engine, hyper, collector, segments, recovery, preview,
         stop = transcribeStop_.get_token(), choice = choiceStop_.get_token()] {
            // The preview lets go of its engine (at most 2 s) before the final transcription.
            if (preview) preview->cancel(2);
            if (auto self = weak.lock())
                self->transcribeTake(generation, configuration, engine, hyper, collector, segments, recovery, stop,
                                     choice);
        },
        "q.stt-transcribe");
}

// Drops the take without transcribing it. With the generation invalidated, results and level
// callbacks already queued are refused, and the capture is cancelled only if this runtime is still
// the one running it.
void SttRuntime::discardCapture() {
    safetyStop_.cancel();
    {
        std::lock_guard lock(gateMutex_);
        sessionGate_.invalidate();
    }
    // A capture discarded is this take's; a delivery under way is an earlier take's and goes on.
    transcribeStop_.request_stop();
    choiceStop_.request_stop();
    raceCollector_.reset();
    stopLivePartialPreview();
    {
        std::lock_guard lock(vadLock_);
        vad_.reset();
    }
    // A capture this runtime no longer runs may be another runtime's take by now.
    if (!dependencies_.capture || !std::exchange(ownsCapture_, false)) return;
    dependencies_.capture->setMeterHandler(nullptr);
    dependencies_.capture->setLevelHandler(nullptr);
    dependencies_.capture->cancel();
    dependencies_.capture->setHealthHandler(nullptr);
}

// Reads voice commands out of the text and hands the delivery to the pool, where it waits for its
// turn so that takes arrive in the order their recordings ended. The machine need not wait for it.
void SttRuntime::beginTranscriptInsertion(const std::string& text, const SpeechToTextConfiguration& configuration) {
    auto command = VoiceCommandParser::parse(text, configuration.commands);
    insertionStop_ = std::stop_source();
    // Set while the effects are performed, so when reduceAndEmit() goes on it sees that the
    // delivery will settle the take and does not do so itself.
    deliveringGeneration_ = sessionGeneration_;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    // Normally the turn its transcription began with. Shared, as pool work is copied; the task
    // ends it whether it ran or a stopped group dropped it.
    auto turn = std::make_shared<DeliveryTurns::Turn>(takeTurn_ ? std::move(takeTurn_) : deliveryTurns_->take());
    tasks_.postBlocking(
        [weak, text, configuration, generation = sessionGeneration_, take = std::exchange(turnTake_, 0), command = std::move(command),
         recognition = sessionRecognition_, interruptions = inputInterruptionCount_,
         stop = insertionStop_.get_token(), turn = std::move(turn)](std::stop_token group) mutable {
            if (auto self = weak.lock()) {
                self->deliverInTurn(std::move(*turn), std::move(text), std::move(configuration), generation, take,
                                    std::move(command), std::move(recognition), interruptions, stop, group);
                // Posted after the delivery has returned, whatever came of it, so that a stop
                // waiting for this take can complete.
                self->post([generation](SttRuntime& s) { s.takeSettled(generation); });
            }
        },
        "q.stt-deliver");
}

// ---- Capture monitoring ---------------------------------------------------------------------

void SttRuntime::installCaptureObservers(std::uint64_t generation) {
    // The session generation stays the same when the microphone is restarted within a take, so
    // each set of handlers also gets its own number. If a take began with input 11 and was
    // reinstalled as 12 after an interruption, a late callback from 11 is still of the current
    // take but is dropped by this second number.
    const std::uint64_t input = ++inputGeneration_;
    installMicrophoneMetering(generation, input);
    installVADIfToggling(generation, input);
    if (!dependencies_.capture) return;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    // An interruption starts a recovery; other health changes are merely passed on.
    dependencies_.capture->setHealthHandler([weak, generation, input](CaptureHealth health) {
        if (auto self = weak.lock())
            self->publish(generation, [health, generation, input](SttRuntime& s) {
                if (s.inputGeneration_ != input) return;
                if (health == CaptureHealth::interrupted) s.recoverInput(generation);
                else s.updateCaptureHealth(health);
            });
    });
    dependencies_.capture->setOnFirstBuffer([weak, generation, input] {
        if (auto self = weak.lock())
            self->publish(generation, [input](SttRuntime& s) {
                if (s.inputGeneration_ == input) s.emitMicLive();
            });
    });
}

void SttRuntime::installMicrophoneMetering(std::uint64_t generation, std::uint64_t input) {
    if (!dependencies_.capture) return;
    if (machine_.mode().kind != SttStateMachine::Mode::Kind::recording) {
        dependencies_.capture->setMeterHandler(nullptr);
        return;
    }
    const MonotonicTime startedAt = machine_.mode().startedAt;
    auto clock = dependencies_.clock;
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    // Called by the capture for its levels, so it does no more than stamp the reading with the
    // time and the take's start. The tests and the hook run on the queue.
    dependencies_.capture->setMeterHandler([weak, generation, input, startedAt, clock](float rms) {
        auto self = weak.lock();
        if (!self) return;
        const MicrophoneLevelReading reading{rms, clock->now(), startedAt};
        self->publish(generation, [reading, input](SttRuntime& s) {
            if (s.inputGeneration_ != input || s.machine_.mode().kind != SttStateMachine::Mode::Kind::recording) return;
            if (s.hooks.onMicrophoneLevelChanged) s.hooks.onMicrophoneLevelChanged(reading);
            // One reading after a restart is not taken as proof that the input is back. The first
            // raises the counter from 0 to 1 and changes nothing; the second makes it 2 and
            // reports listening.
            if (s.captureHealth_ == CaptureHealth::recovering && ++s.recoveryHealthyBuffers_ > 1)
                s.updateCaptureHealth(CaptureHealth::listening);
        });
    });
}

// Sets up the detector that ends a take on silence, when the activation policy asks for one. The
// detector is in place before the handler, so the first level already finds it.
void SttRuntime::installVADIfToggling(std::uint64_t generation, std::uint64_t input) {
    if (!activation_.armsVAD() || !dependencies_.capture) return;
    const auto vad = takeConfiguration().vad;
    VoiceActivityDetector::Config config;
    config.onsetRMS = static_cast<float>(vad.onsetRMS);
    config.silenceHangover = vad.silenceTimeout;
    config.maxClip = vad.dictationMaxDuration;
    config.minSpeech = vad.minSpeech;
    config.speechFactor = static_cast<float>(vad.speechSensitivity);
    config.silenceFactor = static_cast<float>(vad.silenceSensitivity);
    {
        std::lock_guard lock(vadLock_);
        vad_.emplace(config, dependencies_.clock->now());
    }
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    dependencies_.capture->setLevelHandler([weak, generation, input](float rms) {
        if (auto self = weak.lock()) self->feedVAD(rms, generation, input);
    });
}

// Runs on the capture's callback. The detector is removed as soon as it reports a stop, so one
// silence asks for one stop, and the lock is released before the result is published.
void SttRuntime::feedVAD(float rms, std::uint64_t generation, std::uint64_t input) {
    {
        std::lock_guard lock(vadLock_);
        if (!vad_) return;
        const auto decision = vad_->process(rms, dependencies_.clock->now());
        if (decision.kind != VoiceActivityDetector::Decision::Kind::stopped) return;
        vad_.reset();
    }
    // The stop belongs to this take and this set of capture handlers only.
    publish(generation, [input](SttRuntime& s) {
        if (s.inputGeneration_ != input) return;
        // The policy has the last word: silence ends the recording only if it answers with a stop.
        if (s.activation_.handle(MicActivationPolicy::Trigger::vadSilence) == MicActivationPolicy::Command::stop)
            s.reduceAndEmit(SttStateMachine::Event::recordingStopRequested(s.dependencies_.clock->now()));
    });
}

void SttRuntime::updateCaptureHealth(CaptureHealth health) {
    if (machine_.mode().kind != SttStateMachine::Mode::Kind::recording) return;
    // Keeps a report from the capture from ending a recovery early; at least two level readings
    // must have come in, as counted in the metering callback.
    if (health == CaptureHealth::listening && captureHealth_ == CaptureHealth::recovering && recoveryHealthyBuffers_ <= 1)
        return;
    // The input came back: the take goes on, no longer cut short, but with a hole however short
    // the interruption was.
    if (health == CaptureHealth::listening && captureHealth_ == CaptureHealth::recovering && takeFailure_ &&
        takeFailure_->kind == SttFailure::Kind::microphoneLost)
        takeFailure_->kind = SttFailure::Kind::recordingGap;
    captureHealth_ = health;
    // Raised even without a listener, so the number keeps growing with each change of health.
    ++liveInfoSeq_;
    if (!hooks.onLiveInfoChanged) return;
    SttLiveInfo info = liveInfo(SttActivity::recording);
    // liveInfo() leaves out the format, the microphone state and the interruption count, so they
    // are filled in here.
    if (dependencies_.capture) info.format = dependencies_.capture->lastFormat();
    info.engineCount = static_cast<int>(std::max<std::size_t>(1, info.engines.size()));
    info.micLive = health == CaptureHealth::listening;
    info.captureHealth = health;
    info.inputInterruptionCount = inputInterruptionCount_;
    hooks.onLiveInfoChanged(info);
}

// Called for the first buffer of each set of handlers. The press is told in any case, but during a
// recovery the health is left alone, because there the second level reading decides.
void SttRuntime::emitMicLive() {
    if (machine_.mode().kind != SttStateMachine::Mode::Kind::recording) return;
    if (press_) press_->microphoneLive();
    if (captureHealth_ == CaptureHealth::recovering) return;
    captureHealth_ = CaptureHealth::listening;
    // Measured once for each requested start: the time is cleared after use, so a first buffer
    // after a recovery is not counted as a new activation.
    if (activationRequestedAt_) {
        const double milliseconds = secondsBetween(*activationRequestedAt_, dependencies_.clock->now()) * 1000;
        if (hooks.recordLatency) hooks.recordLatency(Latency::hotkeyToLive, milliseconds);
        runtimeLog().info("stt hotkey to mic-live ms={:f}", milliseconds);
        activationRequestedAt_.reset();
    }
    ++liveInfoSeq_;
    if (!hooks.onLiveInfoChanged) return;
    SttLiveInfo info = liveInfo(activityOf(machine_));
    if (dependencies_.capture) info.format = dependencies_.capture->lastFormat();
    info.micLive = true;
    info.captureHealth = CaptureHealth::listening;
    info.inputInterruptionCount = inputInterruptionCount_;
    hooks.onLiveInfoChanged(info);
}

// Rescues a recording whose input was interrupted: the audio so far is finalised as a segment, and
// the capture is started again within the same take. The test on captureRecovery_ keeps a second
// interruption report from starting another recovery alongside.
void SttRuntime::recoverInput(std::uint64_t generation) {
    if (!isCurrent(generation) || machine_.mode().kind != SttStateMachine::Mode::Kind::recording || captureRecovery_)
        return;
    const auto cause = dependencies_.capture ? dependencies_.capture->lastInterruption() : std::nullopt;
    // Ends the recording as if the key had been let go, so what was recorded is still transcribed.
    // The failure is stored first, so it can be reported when the press ends.
    const auto giveUp = [this, cause] {
        runtimeLog().info("recording cut short: microphone input lost for good; transcribing what was recorded");
        takeFailure_ = SttFailure{SttFailure::Kind::microphoneLost, cause, false};
        updateCaptureHealth(CaptureHealth::failed);
        activation_.handle(MicActivationPolicy::Trigger::cancel);
        reduceAndEmit(SttStateMachine::Event::recordingStopRequested(dependencies_.clock->now()));
    };
    // The count starts at 0 for each take. With a limit of 3, three interruptions would be
    // recovered and the fourth would end the recording.
    if (inputInterruptionCount_ >= maximumInputRecoveries) return giveUp();
    ++inputInterruptionCount_;
    recoveryHealthyBuffers_ = 0;
    // Until the input is back the take counts as cut short: a release before then says so.
    takeFailure_ = SttFailure{SttFailure::Kind::microphoneLost, cause, false};
    updateCaptureHealth(CaptureHealth::recovering);
    stopLivePartialPreview();
    auto capture = dependencies_.capture;
    capture->setLevelHandler(nullptr);
    {
        std::lock_guard lock(vadLock_);
        vad_.reset();
    }
    // A promise and a shared future are used because the clip may be wanted in two places: by the
    // restart below, or by a transcription that began while the input was being finalised.
    auto promise = std::make_shared<std::promise<std::optional<CapturedAudio>>>();
    captureRecovery_ = std::make_shared<std::shared_future<std::optional<CapturedAudio>>>(promise->get_future().share());
    std::weak_ptr<SttRuntime> weak = weak_from_this();
    tasks_.postBlocking(
        [weak, capture, promise, generation] {
            auto clip = capture->stopAndFinalize();
            // Fulfilled before the runtime is looked up, so whoever waits on the future gets an
            // answer even if the runtime is gone or the take has moved on.
            promise->set_value(clip);
            auto self = weak.lock();
            if (!self) return;
            self->publish(generation, [clip, generation](SttRuntime& s) {
                // The recording ended while the clip was being finalised. The transcription
                // received the future instead, so adding the clip here would serve no purpose, and
                // the microphone must not be restarted.
                if (s.machine_.mode().kind != SttStateMachine::Mode::Kind::recording) return;
                if (clip) s.recoverySegments_.push_back(*clip);
                // Cleared once the clip is among the segments, so that a later interruption can be
                // recovered in turn and the transcription does not get the same audio by both
                // ways.
                s.captureRecovery_.reset();
                s.installCaptureObservers(generation);
                if (s.dependencies_.capture->start(s.takeConfiguration().inputDeviceUID)) {
                    s.ownsCapture_ = true;
                    s.startLivePartialPreview(s.machine_.mode().startedAt);
                    return;
                }
                // The restart failed, so there is no capture left for this runtime to end. The
                // take stops as in giveUp above, with the reason for the failed start as its
                // cause, and the segments collected so far are transcribed.
                s.ownsCapture_ = false;
                const auto failure = s.dependencies_.capture->lastStartFailure().value_or(CaptureStartFailure::failed);
                runtimeLog().info("recording cut short: microphone could not be restarted ({}); transcribing what was recorded",
                                  CaptureStartFailures::describe(failure));
                s.takeFailure_ = SttFailure{SttFailure::Kind::microphoneLost, failure, false};
                s.updateCaptureHealth(CaptureHealth::failed);
                s.activation_.handle(MicActivationPolicy::Trigger::cancel);
                s.reduceAndEmit(SttStateMachine::Event::recordingStopRequested(s.dependencies_.clock->now()));
            });
        },
        "q.stt-recover");
}

}  // namespace quorlane
