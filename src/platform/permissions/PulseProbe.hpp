#pragma once

#include <chrono>
#include <stop_token>

#include "appmodel/PermissionProbes.hpp"

namespace quorlane::PulseProbe {

// Connects to the PulseAudio server (or PipeWire's pulse server) that libpulse finds, without
// starting one, and looks for a source that is not a monitor, both within `timeout`; a stop request ends
// the wait early (the answer is then unreachable).
MicrophoneAccess microphoneAccess(std::chrono::milliseconds timeout, std::stop_token stop);

}  // namespace quorlane::PulseProbe
