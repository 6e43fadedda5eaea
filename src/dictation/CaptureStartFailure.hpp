#pragma once

#include <string_view>

namespace quorlane {

// Why a microphone capture did not start.
enum class CaptureStartFailure {
    busy,                    // another capture holds the microphone
    soundServerUnreachable,  // no sound server answers
    soundServerNotAnswering, // connected, but the server let a question time out
    microphoneUnavailable,   // the chosen microphone, or any default one, is not there
    failed,                  // anything else the driver reported
};

namespace CaptureStartFailures {

// The driver's words for a sound server that does not answer.
inline constexpr std::string_view soundServerUnreachableMessage = "the sound server is not reachable";
inline constexpr std::string_view soundServerNotAnsweringMessage = "the sound server is not answering";
inline constexpr std::string_view microphoneUnavailableMessage =
    "Selected microphone unavailable. Reconnect it or choose System Default.";

// The failure a driver's error text stands for.
CaptureStartFailure classify(std::string_view driverError);
// A short text for logs: "no sound server", "microphone busy", ...
std::string_view describe(CaptureStartFailure failure);

}  // namespace CaptureStartFailures

}  // namespace quorlane
