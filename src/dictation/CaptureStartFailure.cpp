/*
 * Maps driver error text to a failure value, and a failure value to log wording, keeping no state
 * between calls.
 */
#include "dictation/CaptureStartFailure.hpp"

#include <utility>

namespace quorlane::CaptureStartFailures {

CaptureStartFailure classify(std::string_view driverError) {
    // The match is exact, so text that differs by one character ends up as failed; busy is never
    // returned from here.
    if (driverError == soundServerUnreachableMessage) return CaptureStartFailure::soundServerUnreachable;
    if (driverError == soundServerNotAnsweringMessage) return CaptureStartFailure::soundServerNotAnswering;
    if (driverError == microphoneUnavailableMessage) return CaptureStartFailure::microphoneUnavailable;
    return CaptureStartFailure::failed;
}

std::string_view describe(CaptureStartFailure failure) {
    switch (failure) {
        case CaptureStartFailure::busy: return "microphone busy";
        case CaptureStartFailure::soundServerUnreachable: return "no sound server";
        case CaptureStartFailure::soundServerNotAnswering: return "the sound server is not answering";
        case CaptureStartFailure::microphoneUnavailable: return "microphone unavailable";
        case CaptureStartFailure::failed: return "microphone failed to start";
    }
    // Reaching this is undefined behaviour, so a new enumerator needs its own case above.
    std::unreachable();
}

}  // namespace quorlane::CaptureStartFailures
