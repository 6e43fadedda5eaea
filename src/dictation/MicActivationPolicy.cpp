/*
 * Turns key, silence and cancel triggers into microphone commands by means of a single flag,
 * whether a recording is believed to run. HotKeyProcessor outputs are translated by trigger() and
 * then fed to handle(). The flag flips when a command is handed out, not when the microphone
 * obeys, so the caller has to carry out each command it gets. Starts still waiting out their delay
 * are judged by cancelsPendingStart(), which depends only on its arguments.
 */
#include "dictation/MicActivationPolicy.hpp"

#include <utility>

namespace quorlane {

MicActivationPolicy::MicActivationPolicy(const SpeechToTextConfiguration& configuration)
    : MicActivationPolicy(modeFrom(configuration.activationMode), configuration.vad.enabled) {}

MicActivationPolicy::Mode MicActivationPolicy::modeFrom(SpeechToTextConfiguration::ActivationMode activationMode) {
    return activationMode == SpeechToTextConfiguration::ActivationMode::tapToToggle ? Mode::tapToToggle
                                                                                    : Mode::holdToTalk;
}

void MicActivationPolicy::reconfigure(Mode mode, bool vadEnabled) {
    mode_ = mode;
    vadEnabled_ = vadEnabled;
}

void MicActivationPolicy::reconfigure(const SpeechToTextConfiguration& configuration) {
    reconfigure(modeFrom(configuration.activationMode), configuration.vad.enabled);
}

MicActivationPolicy::Command MicActivationPolicy::handle(Trigger trigger) {
    switch (trigger) {
        case Trigger::keyDown:
            if (!isRecording_) {
                isRecording_ = true;
                return Command::start;
            }
            // In hold-to-talk a second key-down while recording, such as a keyboard's auto-repeat,
            // changes nothing; only the release ends the take.
            if (mode_ == Mode::tapToToggle) {
                isRecording_ = false;
                return Command::stop;
            }
            return Command::none;

        case Trigger::keyUp:
            // In tap-to-toggle releases are ignored: down, up, down gives start, none, stop.
            if (mode_ == Mode::holdToTalk && isRecording_) {
                isRecording_ = false;
                return Command::stop;
            }
            return Command::none;

        case Trigger::vadSilence:
            // The flag is not consulted: the caller only reports silence when armsVAD() holds.
            if (mode_ == Mode::tapToToggle && isRecording_) {
                isRecording_ = false;
                return Command::stop;
            }
            return Command::none;

        case Trigger::keyDiscard:
        case Trigger::cancel:
            // Without a running recording both triggers give none, so a repeated cancel does no
            // harm.
            if (isRecording_) {
                isRecording_ = false;
                return Command::cancel;
            }
            return Command::none;
    }
    // Reaching this point is undefined behaviour, so a new Trigger needs its own case above.
    std::unreachable();
}

// Ignores isRecording_, which handle() has already set to true when it handed out the start.
bool MicActivationPolicy::cancelsPendingStart(Trigger trigger, Mode mode) {
    switch (trigger) {
        case Trigger::keyDown:
        case Trigger::vadSilence: return false;
        // A tap-to-toggle start no longer depends on the key being held.
        case Trigger::keyUp: return mode == Mode::holdToTalk;
        case Trigger::keyDiscard:
        case Trigger::cancel: return true;
    }
    std::unreachable();
}

MicActivationPolicy::Trigger MicActivationPolicy::trigger(HotKeyProcessor::Output output) {
    switch (output) {
        case HotKeyProcessor::Output::startRecording: return Trigger::keyDown;
        case HotKeyProcessor::Output::stopRecording: return Trigger::keyUp;
        case HotKeyProcessor::Output::cancel: return Trigger::cancel;
        case HotKeyProcessor::Output::discard: return Trigger::keyDiscard;
    }
    std::unreachable();
}

}  // namespace quorlane
