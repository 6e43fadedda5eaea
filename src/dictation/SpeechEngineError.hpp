#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "net/OpenAIClientError.hpp"

namespace quorlane {

// A managed engine was asked to transcribe while another operation held it, or while its model
// family was being deleted. Nothing was queued.
struct DecoderBusyError {
    static constexpr std::string_view description =
        "The speech engine is still finishing its previous operation. Try again shortly.";
    bool operator==(const DecoderBusyError&) const = default;
};

// The caller's stop token ended the operation; a cancelled operation never reports success.
struct SpeechEngineCancelled {
    static constexpr std::string_view description = "The operation was cancelled.";
    bool operator==(const SpeechEngineCancelled&) const = default;
};

// An engine's own failure, in the platform-error form: the engine's type name as the domain,
// a code, and a description for logs ("... model is not available").
struct SpeechEngineFailure {
    std::string domain;
    int code = -1;
    std::string description;
    bool operator==(const SpeechEngineFailure&) const = default;
};

// The endpoint engines pass the client's error on unchanged.
using SpeechEngineError = std::variant<DecoderBusyError, SpeechEngineCancelled, SpeechEngineFailure, OpenAIClientError>;

// A short text for logs and the interface.
std::string describe(const SpeechEngineError& error);
// Whether the operation ended because its caller asked it to stop.
bool isCancellation(const SpeechEngineError& error);

}  // namespace quorlane
