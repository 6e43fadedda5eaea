#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "inference/WireToolCall.hpp"

namespace quorlane {

// A model's reply: its text (empty when it sent none) and its tool calls (absent when it made
// none; the OpenAI-compatible transport never answers an empty list).
struct WireResponse {
    std::string rawText;
    std::optional<std::vector<WireToolCall>> toolCalls;

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WireResponse, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WireResponse&) const = default;
};

}  // namespace quorlane
