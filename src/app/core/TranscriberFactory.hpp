#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/Transcribing.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

// Makes a speech engine for a backend, its endpoint and an optional language; callable from any
// thread. The application never names an engine type.
using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextBackend backend, const APIEndpointConfig& api, const std::optional<std::string>& language)>;

}  // namespace quorlane
