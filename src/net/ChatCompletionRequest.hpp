#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/JSONCodable.hpp"
#include "base/JsonFwd.hpp"
#include "net/ChatMessage.hpp"
#include "net/OpenAIClientError.hpp"

namespace quorlane {

// The body of a chat-completion call. Absent optionals are left out of the JSON, never null.
struct ChatCompletionRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    std::int64_t maxTokens = 0;
    double temperature = 0;
    std::optional<double> topP;
    std::optional<bool> stream;
    std::optional<std::vector<JSONCodable>> tools;
    std::optional<std::string> toolChoice;

    // Keys in the order "model", "messages", "temperature", "stream", "tools", "top_p",
    // "max_tokens", "tool_choice". Fails when a number is NaN or infinite.
    [[nodiscard]] std::expected<nlohmann::ordered_json, WireEncodingError> toJson() const;
    // The compact JSON text of toJson().
    [[nodiscard]] std::expected<std::string, WireEncodingError> encoded() const;
    static std::expected<ChatCompletionRequest, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ChatCompletionRequest&) const = default;
};

}  // namespace quorlane
