/*
 * Lets a hotkey with a key through untimed and measures a modifier-only recording against a
 * minimum length.
 */
#include "input/RecordingDecisionEngine.hpp"

#include <algorithm>
#include <chrono>

#include "base/Clock.hpp"

namespace quorlane::RecordingDecisionEngine {

Decision decide(const Context& context) {
    if (context.hotkey.key) return Decision::proceedToTranscription;
    const double duration =
        context.recordingStartTime ? secondsBetween(*context.recordingStartTime, context.currentTime) : 0.0;
    // The larger minimum wins: 0.2 still gives 0.3, while 0.5 gives 0.5. A duration equal to it
    // proceeds.
    const double floor = std::max(modifierOnlyMinimumDuration, context.minimumKeyTime);
    return duration < floor ? Decision::discardShortRecording : Decision::proceedToTranscription;
}

}  // namespace quorlane::RecordingDecisionEngine
