/*
 * Records one spoken query for window search and returns its text through a reply. A key press
 * goes through handleVoiceTrigger to a start that may be delayed, and
 * beginVoiceSearchHotkeySession then creates the policy and stop signal and starts the search.
 * acquireVoiceQuery reuses that pair for a held key or makes its own, and runs the dictation as
 * blocking work. Later triggers pass through the policy to the signal that ends the recording.
 * Results, levels and status return through the main-thread poster, and the take's state is
 * cleared before the reply.
 */
#include "app/search/VoiceSearchCapture.hpp"

#include <cmath>

#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/MainThread.hpp"
#include "base/Scheduler.hpp"
#include "dictation/VadDictation.hpp"

namespace quorlane {

// Fills in the clock, scheduler and blocking runner when the caller gave none, so the code below
// uses them without a null check. The default runner posts to tasks_, which the destructor stops.
VoiceSearchCapture::VoiceSearchCapture(Services services)
    : services_(std::move(services)) {
    if (!services_.clock) services_.clock = Clock::system();
    if (!services_.scheduler) services_.scheduler = Scheduler::system();
    if (!services_.runBlocking)
        services_.runBlocking = [this](std::function<void()> work) { tasks_.postBlocking(std::move(work), "q.voicesearch"); };
}

VoiceSearchCapture::~VoiceSearchCapture() {
    // The lifetime ends first, so a timer or completion that still gets through finds its token
    // expired and leaves the object alone.
    lifetime_.end();
    if (pendingStart_) pendingStart_->cancel();
    // A recording still running is told to end and waited for; its answer finds no capture object.
    if (stopSignal_) stopSignal_->fire(VoiceStopSignal::Outcome::cancel);
    tasks_.stop();
}

// Seconds to wait between the key press and the microphone start. Bluetooth protection is tested
// first, so it also delays tap-to-toggle, which otherwise starts at once. A configured 0.2 gives
// 0.6 with protection, 0 in tap-to-toggle without it, and 0.2 in the remaining case; a negative
// value counts as 0.
double VoiceSearchCapture::startDelay(const SpeechToTextConfiguration& configuration, bool bluetoothProtection) {
    const double d = configuration.hotkeyStartDelay;
    if (bluetoothProtection) return 3 * std::max(d, 0.0);
    if (configuration.activationMode == SpeechToTextConfiguration::ActivationMode::tapToToggle) return 0;
    return d > 0 ? d : 0;
}

void VoiceSearchCapture::handleVoiceTrigger(MicActivationPolicy::Trigger trigger) {
    using Trigger = MicActivationPolicy::Trigger;
    // Without a policy no take is running, so triggers can only schedule or cancel a start. Once a
    // policy exists, it decides what each trigger means.
    if (!policy_) {
        switch (trigger) {
            case Trigger::keyDown: scheduleVoiceSearchStart(); break;
            case Trigger::keyUp: {
                const auto configuration =
                    services_.configuration ? services_.configuration() : SpeechToTextConfiguration::defaultValue();
                // In tap-to-toggle the release belongs to the tap that asked for the take, so a
                // start still waiting must survive it. In the other modes letting go before the
                // delay is over means that no take is wanted.
                if (configuration.activationMode != SpeechToTextConfiguration::ActivationMode::tapToToggle)
                    cancelPendingVoiceStart();
                break;
            }
            case Trigger::keyDiscard:
            case Trigger::cancel: cancelPendingVoiceStart(); break;
            case Trigger::vadSilence: break;
        }
        return;
    }
    switch (policy_->handle(trigger)) {
        case MicActivationPolicy::Command::stop: fireVoiceStop(VoiceStopSignal::Outcome::stop); break;
        case MicActivationPolicy::Command::cancel: fireVoiceStop(VoiceStopSignal::Outcome::cancel); break;
        // A take already exists here, so there is nothing to start.
        case MicActivationPolicy::Command::start:
        case MicActivationPolicy::Command::none: break;
    }
}

void VoiceSearchCapture::scheduleVoiceSearchStart() {
    if (services_.searchBusy && services_.searchBusy()) return;
    // Replaces a start that is still waiting, so repeated presses leave one timer. It also
    // advances the generation, which must happen before the number is read for the new timer.
    cancelPendingVoiceStart();
    const auto configuration =
        services_.configuration ? services_.configuration() : SpeechToTextConfiguration::defaultValue();
    // One reading of the route: the meter is asked once, inside the snapshot.
    const auto state = services_.audioState ? services_.audioState() : MicStartDelayPolicy::AudioState{};
    const bool protection = state.needsBluetoothAudioProtection(configuration.bluetoothAudioDelay);
    const double delay = startDelay(configuration, protection);
    if (protection && delay > configuration.hotkeyStartDelay)
        Log::app().info("bluetooth mic + bluetooth output audio active; delaying voice-search mic start {:.3f}s", delay);
    // Starts within this call. No generation is passed because no timer is involved that could be
    // out of date.
    if (delay <= 0) {
        beginVoiceSearchHotkeySession(std::nullopt, configuration);
        return;
    }
    // The scheduler takes whole milliseconds, so 0.6 seconds become 600.
    const auto milliseconds = static_cast<std::int64_t>(std::max(std::round(delay * 1000), 0.0));
    const std::uint64_t generation = pendingStartGeneration_;
    const auto owner = lifetime_.owner();
    VoiceSearchCapture* const object = this;
    const auto main = services_.mainThread;
    pendingStart_ = services_.scheduler->schedule(
        std::chrono::milliseconds(milliseconds), [owner, object, main, generation, configuration] {
            // The timer only hands the start on to the main thread, where the token and the
            // generation are checked. The configuration is the one read at the key press, so a
            // settings change during the delay does not affect this take.
            const auto fire = [owner, object, generation, configuration] {
                if (!owner.expired())
                    object->beginVoiceSearchHotkeySession(generation, configuration);
            };
            if (main) main->post(fire);
            else fire();
        });
}

void VoiceSearchCapture::cancelPendingVoiceStart() {
    // Cancelling the timer is not enough, since its task may already be waiting on the main
    // thread. If that task carries generation 5 and this makes it 6, beginVoiceSearchHotkeySession
    // turns it away.
    ++pendingStartGeneration_;
    if (pendingStart_) pendingStart_->cancel();
    pendingStart_.reset();
}

void VoiceSearchCapture::beginVoiceSearchHotkeySession(std::optional<std::uint64_t> generation,
                                                       const SpeechToTextConfiguration& configuration) {
    if (generation && *generation != pendingStartGeneration_) return;
    pendingStart_.reset();
    // Checked again because a search or another take may have begun during the delay.
    if (policy_ || (services_.searchBusy && services_.searchBusy())) return;
    MicActivationPolicy policy(MicActivationPolicy::modeFrom(configuration.activationMode), configuration.vad.enabled);
    // The press that led here arrived before there was a policy, so it is fed in now. Only a
    // policy that answers with start is kept.
    if (policy.handle(MicActivationPolicy::Trigger::keyDown) != MicActivationPolicy::Command::start) return;
    policy_ = policy;
    // The policy and the signal must exist before the search starts, because a held
    // acquireVoiceQuery made from that call looks for both.
    stopSignal_ = std::make_shared<VoiceStopSignal>();
    pendingVoiceHeld_ = true;
    if (services_.startVoiceSearch) services_.startVoiceSearch();
    // A search that did not start (unavailable) asks for no query: drop the take's state, or
    // every later press would go to a policy nobody records for.
    if (!(services_.searchBusy && services_.searchBusy())) {
        policy_.reset();
        stopSignal_.reset();
    }
}

void VoiceSearchCapture::fireVoiceStop(VoiceStopSignal::Outcome outcome) {
    // The signal only hands the outcome over, so firing it here never blocks.
    if (const auto signal = stopSignal_) signal->fire(outcome);
}

// Describes the running take for the status display. The start time is the one acquireVoiceQuery
// set, so it counts from the request for a query, not from the first sound.
SttLiveInfo VoiceSearchCapture::recordingInfo(const SpeechToTextConfiguration& configuration, bool micLive) const {
    SttLiveInfo info;
    info.activity = SttActivity::recording;
    info.backend = configuration.backend;
    if (const auto capture = services_.capture ? services_.capture() : nullptr) info.format = capture->lastFormat();
    info.startedAt = queryStartedAt_;
    info.micLive = micLive;
    info.seq = 0;
    return info;
}

// Asks for microphone access if needed, then records and transcribes one query. Refused access, a
// missing microphone or a missing transcriber answers with no text.
void VoiceSearchCapture::acquireVoiceQuery(bool held, Reply<std::optional<std::string>> reply) {
    const auto configuration =
        services_.configuration ? services_.configuration() : SpeechToTextConfiguration::defaultValue();
    queryStartedAt_ = services_.clock->now();
    const auto owner = lifetime_.owner();
    VoiceSearchCapture* const object = this;

    // Clears the take so that the next press begins a new one. The reply is sent even if the
    // capture object is gone, because the caller is still waiting for it.
    const auto giveUp = [owner, object, reply] {
        if (!owner.expired()) {
            object->policy_.reset();
            object->stopSignal_.reset();
        }
        reply(std::nullopt);
    };
    const auto record = [owner, object, held, configuration, reply, giveUp] {
        // The permission request may answer much later, so the object is checked again before it
        // is used.
        if (owner.expired()) return reply(std::nullopt);
        VoiceSearchCapture& capture = *object;
        const auto microphone = capture.services_.capture ? capture.services_.capture() : nullptr;
        const auto transcriber = capture.services_.transcriberFactory
                                     ? capture.services_.transcriberFactory(configuration.backend, configuration.api,
                                                                            configuration.language)
                                     : nullptr;
        if (!microphone || !transcriber) return giveUp();
        // A query without a held key, or one whose state is gone, gets its own tap-to-toggle
        // policy with voice detection on, so silence can end it without a key release. The policy
        // is fed the keyDown it would otherwise have missed.
        if (!held || !capture.policy_ || !capture.stopSignal_) {
            MicActivationPolicy policy(MicActivationPolicy::Mode::tapToToggle, true);
            policy.handle(MicActivationPolicy::Trigger::keyDown);
            capture.policy_ = policy;
            capture.stopSignal_ = std::make_shared<VoiceStopSignal>();
        }
        const auto main = capture.services_.mainThread;
        // With no main-thread poster the work runs at once on the calling thread.
        const auto onMain = [main](std::function<void()> work) {
            if (main) main->post(std::move(work));
            else work();
        };
        const MonotonicTime started = capture.queryStartedAt_;
        const auto clock = capture.services_.clock;
        microphone->setMeterHandler([owner, object, onMain, clock, started](float level) {
            // The time is read before the hop to the main thread, so a busy main thread does not
            // shift the reading. The clock and start time are copies, which keeps this handler
            // from touching the object outside onMain.
            const MicrophoneLevelReading reading{level, clock->now(), started};
            onMain([owner, object, reading] {
                if (!owner.expired() && object->services_.showLevel) object->services_.showLevel(reading);
            });
        });
        microphone->setOnFirstBuffer([owner, object, onMain, configuration] {
            onMain([owner, object, configuration] {
                if (owner.expired()) return;
                // The first buffer shows that sound is arriving, so the microphone is now reported
                // as live; onCaptureStarted below reports the same take as not yet live.
                if (object->services_.showStatus) object->services_.showStatus(object->recordingInfo(configuration, true));
                if (object->services_.warm) object->services_.warm();
            });
        });

        VadDictation dictation;
        dictation.capture = microphone;
        dictation.transcriber = transcriber;
        dictation.config.onsetRMS = float(configuration.vad.onsetRMS);
        dictation.config.silenceHangover = configuration.vad.silenceTimeout;
        dictation.config.maxClip = configuration.vad.maxDuration;
        dictation.config.minSpeech = configuration.vad.minSpeech;
        dictation.config.speechFactor = float(configuration.vad.speechSensitivity);
        dictation.config.silenceFactor = float(configuration.vad.silenceSensitivity);
        dictation.clock = clock;
        dictation.vadEnabled = capture.policy_->armsVAD();
        // The same signal that fireVoiceStop fires, which is how a key release or cancel reaches
        // the blocking dictation.
        dictation.externalStop = capture.stopSignal_;
        dictation.inputDeviceUID = configuration.inputDeviceUID;
        dictation.scheduler = capture.services_.scheduler;
        dictation.onCaptureStarted = [owner, object, onMain, configuration] {
            onMain([owner, object, configuration] {
                if (!owner.expired() && object->services_.showStatus)
                    object->services_.showStatus(object->recordingInfo(configuration, false));
            });
        };
        // dictate() holds its thread for the whole take, so it must stay off the main thread. The
        // lambda owns copies of the dictation and the microphone pointer and does not need the
        // capture object while recording.
        capture.services_.runBlocking([dictation, microphone, onMain, owner, object, reply] {
            std::optional<std::string> text = dictation.dictate();
            // Both handlers belong to this take and are removed before its result is handed over.
            microphone->setMeterHandler(nullptr);
            microphone->setOnFirstBuffer(nullptr);
            onMain([owner, object, reply, text = std::move(text)] {
                if (!owner.expired()) {
                    // An empty status replaces the recording display. The state is cleared before
                    // the reply, so a caller that asks for another query from within it does not
                    // meet the finished take's policy.
                    if (object->services_.showStatus) object->services_.showStatus(SttLiveInfo{});
                    object->policy_.reset();
                    object->stopSignal_.reset();
                }
                reply(text);
            });
        });
    };

    if (services_.microphoneGranted && services_.microphoneGranted()) return record();
    const auto denied = [owner, object, giveUp] {
        if (!owner.expired() && object->services_.openMicrophoneSettings)
            object->services_.openMicrophoneSettings();
        giveUp();
    };
    // With no way to ask for access, the request is treated as refused: the microphone settings
    // open if possible, and the caller gets no text.
    if (!services_.requestMicrophone) return denied();
    services_.requestMicrophone([record, denied](bool granted) {
        if (granted) record();
        else denied();
    });
}

}  // namespace quorlane
