#include "dictation/DictationPress.hpp"

#include <utility>

namespace quorlane {

namespace {

DictationPress::Verdict toldBecause(SttFailure failure) {
    const auto outcome = failure.audioKept ? DictationPress::Outcome::audioKept : DictationPress::Outcome::toldWhy;
    return {outcome, std::move(failure)};
}

bool pressLostToSoundServer(std::optional<CaptureStartFailure> cause) {
    return cause == CaptureStartFailure::soundServerUnreachable || cause == CaptureStartFailure::soundServerNotAnswering;
}

}  // namespace

DictationPress::Verdict DictationPress::end(Ending ending, std::optional<SttFailure> failure,
                                            std::optional<CaptureStartFailure> startFailure) {
    if (std::exchange(ended_, true)) return {};
    const SttFailure notAnswering = SttFailure::microphoneStart(CaptureStartFailure::soundServerNotAnswering);
    // A microphone that never sent anything is no disconnected one, however long the hold ran
    // past the first-buffer budget; a stopped sound server stays the reason it names.
    if (failure && microphoneSilent_ && !microphoneLive_ && failure->kind == SttFailure::Kind::microphoneLost &&
        !pressLostToSoundServer(failure->capture))
        failure = SttFailure{SttFailure::Kind::microphoneSilent, std::nullopt, false};
    switch (ending) {
        case Ending::delivered:
            if (failure) failure->landed = true;
            return {Outcome::landed, std::move(failure)};
        case Ending::cancelled: return {};
        case Ending::releasedBeforeStart:
            // A tap inside the configured start delay asked for nothing; a press the server kept
            // waiting did, and is told why it recorded nothing.
            if (serverAbsent_)
                return toldBecause(SttFailure::microphoneStart(CaptureStartFailure::soundServerUnreachable));
            return serverStalled_ ? toldBecause(notAnswering) : Verdict{};
        case Ending::startFailed: {
            auto why = startFailure.value_or(CaptureStartFailure::failed);
            if (why == CaptureStartFailure::failed && serverStalled_) why = CaptureStartFailure::soundServerNotAnswering;
            return toldBecause(SttFailure::microphoneStart(why));
        }
        case Ending::nothingHeard:
            if (failure) return toldBecause(std::move(*failure));
            // The microphone never delivered while the server kept the press waiting: that, not
            // silence, is why nothing was heard.
            if (microphoneLive_) return {};
            if (serverStalled_) return toldBecause(notAnswering);
            // However short the hold, a microphone that had time to send and sent nothing is told.
            if (microphoneSilent_) return toldBecause(SttFailure{SttFailure::Kind::microphoneSilent, std::nullopt, false});
            return {};
        case Ending::failed:
            return toldBecause(failure.value_or(SttFailure{}));
    }
    std::unreachable();
}

}  // namespace quorlane
