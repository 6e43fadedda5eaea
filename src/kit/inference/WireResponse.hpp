#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// One tool call of a reply: the function's name and its arguments as the server sent them.
struct WireToolCall {
    std::string name;
    std::string argumentsJSON;
    bool operator==(const WireToolCall&) const = default;
};

// A model's reply: its text (empty when it sent none) and its tool calls (absent, never empty,
// when it made none).
struct WireResponse {
    std::string rawText;
    std::optional<std::vector<WireToolCall>> toolCalls;
    bool operator==(const WireResponse&) const = default;
};

}  // namespace quorlane
