#pragma once

#include <string>

#include "inference/InferenceTransport.hpp"
#include "net/OpenAICompatibleClient.hpp"

namespace quorlane {

// A transport to any OpenAI-compatible chat endpoint. Requests with tool specs go out as one
// plain POST; all others are streamed and joined. Keeps no state: always available, nothing to
// prepare or unload, no conversations. Concurrent turns are independent.
class OpenAIInferenceTransport final : public InferenceTransport {
public:
    OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label);

    using InferenceTransport::infer;
    using InferenceTransport::prepare;

    std::string label() const override { return label_; }
    // The request's outcome and repetition penalty are not sent; a missing temperature is sent
    // as 0. A tool spec that is not JSON is left out. A stop request fails the turn with the
    // client's cancellation error: a cut-off reply is never passed off as the whole answer.
    [[nodiscard]]
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request, std::stop_token stop = {}) override;

    const OpenAICompatibleClient& client() const { return client_; }
    const std::string& model() const { return model_; }

    // The chat messages for a request: a system message when the prompt is not empty, then one
    // user message with the text (when not empty) and the image; an empty text part when neither.
    static std::vector<ChatMessage> messages(const WireRequest& request);

private:
    std::string label_;
    OpenAICompatibleClient client_;
    std::string model_;
};

}  // namespace quorlane
