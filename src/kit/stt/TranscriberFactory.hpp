#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/config/APIEndpointConfig.hpp"
#include "kit/config/SpeechToTextBackend.hpp"
#include "kit/stt/Transcribing.hpp"

namespace quorlane {

// Builds the engine for a backend: the endpoint (APIEndpointConfig::empty() for in-process
// engines) and the optional recognition language. Always answers an engine. The process entry
// hands the application the speech engine library's factory in this shape; nothing above it
// names a concrete engine.
using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextBackend backend, const APIEndpointConfig& api, const std::optional<std::string>& language)>;

}  // namespace quorlane
