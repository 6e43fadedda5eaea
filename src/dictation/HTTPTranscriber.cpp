/*
 * Turns a captured clip into text with one client call. forEndpoint() builds the client from the
 * endpoint settings, and transcribe() encodes the clip as WAV, sends it and trims the reply.
 */
#include "dictation/HTTPTranscriber.hpp"

#include <chrono>
#include <utility>

#include "base/Text.hpp"

namespace quorlane {

HTTPTranscriber::HTTPTranscriber(SpeechToTextBackend backend, OpenAICompatibleClient client, std::string model)
    : backend_(backend), client_(std::move(client)), model_(std::move(model)) {}

// Every backend other than remoteAPI gets the second name, including one added later.
std::string_view HTTPTranscriber::keyEnvironmentVariable(SpeechToTextBackend backend) {
    return backend == SpeechToTextBackend::remoteAPI ? "OPENAI_API_KEY" : "QUORLANE_STT_API_KEY";
}

std::optional<HTTPTranscriber> HTTPTranscriber::forEndpoint(SpeechToTextBackend backend, const APIEndpointConfig& api,
                                                            std::shared_ptr<HTTPTransport> transport) {
    auto url = api.url();
    if (!url) return std::nullopt;
    OpenAICompatibleClient client(std::move(*url), api.resolvedKey(keyEnvironmentVariable(backend)),
                                  std::chrono::duration<double>(requestTimeoutSeconds), std::move(transport));
    return HTTPTranscriber(backend, std::move(client), api.model);
}

std::expected<std::string, SpeechEngineError> HTTPTranscriber::transcribe(const CapturedAudio& audio,
                                                                         std::stop_token stop) {
    const auto wav = audio.wavData();
    // A view of wav's bytes, not a copy, so wav must outlive the call below.
    const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    auto text = client_.transcription(bytes, CapturedAudio::wavFilename, model_, stop);
    // Returns before the text is read, because dereferencing an expected that holds an error is
    // undefined.
    if (!text) return std::unexpected(SpeechEngineError(std::move(text.error())));
    return Text::trimWhitespaceAndNewlines(*text);
}

}  // namespace quorlane
