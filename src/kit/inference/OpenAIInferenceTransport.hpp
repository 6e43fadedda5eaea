#pragma once

#include <string>

#include "kit/inference/InferenceTransport.hpp"
#include "kit/support/OpenAICompatibleClient.hpp"

namespace quorlane {

// The transport over an OpenAI-compatible chat endpoint. A request with tool specifications
// goes out as one plain POST with the tools; any other request is streamed and its text pieces
// joined. The request's outcome and repetition penalty are not sent; a missing temperature is
// sent as 0. Keeps no state between turns.
class OpenAIInferenceTransport final : public InferenceTransport {
public:
    OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label);

    using InferenceTransport::infer;

    std::string label() const override { return label_; }
    // A stop request fails the turn with the client's cancellation error: a cut-off reply is
    // never passed off as the whole answer.
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request, std::stop_token stop = {}) override;

    const OpenAICompatibleClient& client() const { return client_; }
    const std::string& model() const { return model_; }

    // The chat messages of a request: a system message when the system prompt is not empty,
    // then the user message with its text (when not empty) and its image (when present), or a
    // single empty text part when it has neither.
    static std::vector<ChatMessage> messages(const WireRequest& request);

private:
    std::string label_;
    OpenAICompatibleClient client_;
    std::string model_;
};

}  // namespace quorlane
