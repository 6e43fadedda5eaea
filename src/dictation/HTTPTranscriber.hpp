#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/Transcribing.hpp"
#include "net/APIEndpointConfig.hpp"
#include "net/HTTPTransport.hpp"
#include "net/OpenAICompatibleClient.hpp"

namespace quorlane {

// The engine of the endpoint backends: each clip goes as a WAV file to an OpenAI-compatible
// "audio/transcriptions" call. It keeps no model and no state, so preparing always succeeds at
// once and contacts nothing; the provider decides the language.
class HTTPTranscriber final : public Transcribing {
public:
    // Requests time out after this long without progress.
    static constexpr double requestTimeoutSeconds = 30;

    HTTPTranscriber(SpeechToTextBackend backend, OpenAICompatibleClient client, std::string model);

    // The engine for an endpoint: the key is the stored one, else the backend's environment
    // variable; none when the base URL does not parse.
    static std::optional<HTTPTranscriber> forEndpoint(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                                      std::shared_ptr<HTTPTransport> transport);
    // "QUORLANE_STT_API_KEY" for a server on this machine, "OPENAI_API_KEY" for a remote one.
    static std::string_view keyEnvironmentVariable(SpeechToTextBackend backend);

    SpeechToTextBackend backend() const override { return backend_; }
    using Transcribing::prepare;
    bool prepare(std::stop_token) override { return true; }
    // The reply's text trimmed of white space and line breaks at both ends; an empty text is a
    // valid answer. Failures are the client's errors, unchanged.
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;

    const OpenAICompatibleClient& client() const { return client_; }
    const std::string& model() const { return model_; }

private:
    SpeechToTextBackend backend_;
    OpenAICompatibleClient client_;
    std::string model_;
};

}  // namespace quorlane
