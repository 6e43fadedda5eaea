/*
 * Sends one image and one task prompt as a single user message and hands the whole reply to
 * LocateAnythingOutputParser. A client failure is passed on only as its description text.
 */
#include "inference/OpenAILocateAnythingRunner.hpp"

#include "agent/LocateAnythingOutputParser.hpp"
#include "net/ChatMessage.hpp"

namespace quorlane {

namespace {

// Enough for a few hundred tagged boxes.
constexpr std::int64_t groundingMaxTokens = 4096;

}  // namespace

std::expected<std::vector<LocateAnythingDetection>, LocateAnythingRunnerError> OpenAILocateAnythingRunner::detect(
    const std::vector<std::uint8_t>& imageData, const LocateAnythingTask& task, std::stop_token stop) {
    // The image comes before the prompt, the reverse of the order in
    // OpenAIInferenceTransport::messages.
    std::vector<ChatMessage> messages{ChatMessage::user(
        {ChatContentPart::imagePNG(std::string(imageData.begin(), imageData.end())), ChatContentPart::text(task.prompt())})};
    auto reply = client_->chatCompletion(model_, messages, groundingMaxTokens, 0, std::nullopt, stop);
    if (!reply) return std::unexpected(LocateAnythingRunnerError{reply.error().description()});
    return LocateAnythingOutputParser::parse(*reply);
}

}  // namespace quorlane
