/*
 * Turns a wire request into one chat call and the client's reply back into a wire response. infer
 * builds the messages once, then takes one of two paths: a request with a non-empty tool list goes
 * through the tool-calling request, anything else through streamed text. On both paths a client
 * error is wrapped in an InferenceFailure and ends the turn.
 */
#include "inference/OpenAIInferenceTransport.hpp"

namespace quorlane {

OpenAIInferenceTransport::OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label)
    : label_(std::move(label)), client_(std::move(client)), model_(std::move(model)) {}

std::vector<ChatMessage> OpenAIInferenceTransport::messages(const WireRequest& request) {
    std::vector<ChatMessage> out;
    if (!request.systemPrompt.empty()) out.push_back(ChatMessage::system(request.systemPrompt));
    std::vector<ChatContentPart> parts;
    if (!request.userText.empty()) parts.push_back(ChatContentPart::text(request.userText));
    if (request.image) parts.push_back(ChatContentPart::imagePNG(std::string(request.image->begin(), request.image->end())));
    // The user message must carry at least one part, so a request with neither text nor image gets
    // an empty text part.
    if (parts.empty()) parts.push_back(ChatContentPart::text(""));
    out.push_back(ChatMessage::user(std::move(parts)));
    return out;
}

std::expected<WireResponse, InferenceFailure> OpenAIInferenceTransport::infer(const WireRequest& request,
                                                                              std::stop_token stop) {
    const auto chat = messages(request);
    const double temperature = request.temperature.value_or(0);

    // A missing list and an empty one are treated alike and take the streaming path below.
    if (request.toolSpecs && !request.toolSpecs->empty()) {
        std::vector<JSONCodable> tools;
        for (const auto& spec : *request.toolSpecs)
            if (auto tool = JSONCodable::parse(spec.json)) tools.push_back(std::move(*tool));
        auto message = client_.chatCompletionWithTools(model_, chat, request.maxTokens, tools, temperature,
                                                       request.topP, stop);
        if (!message) return std::unexpected(InferenceFailure(std::move(message.error())));
        // A reply made only of tool calls has no content, which becomes an empty string here.
        WireResponse response{message->content.value_or(""), std::nullopt};
        // toolCalls stays nullopt for an empty list too, so a reader that finds it set has at
        // least one call.
        if (message->toolCalls && !message->toolCalls->empty()) {
            std::vector<WireToolCall> calls;
            calls.reserve(message->toolCalls->size());
            for (const auto& call : *message->toolCalls) calls.push_back({call.function.name, call.function.arguments});
            response.toolCalls = std::move(calls);
        }
        return response;
    }

    auto text = client_.streamedText(model_, chat, request.maxTokens, temperature, request.topP, stop);
    if (!text) return std::unexpected(InferenceFailure(std::move(text.error())));
    return WireResponse{std::move(*text), std::nullopt};
}

}  // namespace quorlane
