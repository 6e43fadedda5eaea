/*
 * Decides whether a finished recording is kept, from the hotkey's shape and the time between the
 * recording's start and the context's current time.
 */
#include "kit/stt/RecordingDecisionEngineStandIn.hpp"

#include <chrono>

namespace quorlane::RecordingDecisionEngineStandIn {

Decision decide(const Context& context) {
    if (context.hotkey.key) return Decision::proceedToTranscription;
    const double duration =
        context.recordingStartTime
            ? std::chrono::duration<double>(context.currentTime - *context.recordingStartTime).count()
            : 0.0;
    // A minimum key time that is not a number leaves the fixed floor.
    const double floor = context.minimumKeyTime > modifierOnlyMinimumDuration ? context.minimumKeyTime
                                                                               : modifierOnlyMinimumDuration;
    // With minimumKeyTime 0.2 the floor is 0.3, so 0.25 seconds is discarded; a missing start time
    // counts as 0 and is discarded too.
    return duration < floor ? Decision::discardShortRecording : Decision::proceedToTranscription;
}

}  // namespace quorlane::RecordingDecisionEngineStandIn
