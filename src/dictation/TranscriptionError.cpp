/*
 * Turns either kind of failure into text and tells cancellation apart, by looking at which
 * alternative the variant holds.
 */
#include "dictation/TranscriptionError.hpp"

namespace quorlane {

std::string TranscriptionError::description() const {
    if (const auto* timedOut = std::get_if<TranscriptionTimedOutError>(&reason)) return timedOut->description();
    return describe(std::get<SpeechEngineError>(reason));
}

bool TranscriptionError::isCancellation() const {
    const auto* engine = std::get_if<SpeechEngineError>(&reason);
    // The qualifier is needed: the member of the same name hides the free function.
    return engine && quorlane::isCancellation(*engine);
}

}  // namespace quorlane
