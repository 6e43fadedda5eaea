#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One tool call of a reply. The arguments stay the JSON text the server sent; they are parsed
// by whoever acts on the call.
struct ToolCallWire {
    struct Function {
        std::string name;
        std::string arguments;
        bool operator==(const Function&) const = default;
    };
    Function function;

    nlohmann::ordered_json toJson() const;
    [[nodiscard]] static std::expected<ToolCallWire, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const ToolCallWire&) const = default;
};

// The reply of a chat-completion call. Keys it does not name are ignored at every level; a
// reply that breaks a rule does not decode at all.
struct ChatCompletionResponse {
    struct Choice {
        struct Message {
            std::optional<std::string> content;               // missing or null: absent
            std::optional<std::vector<ToolCallWire>> toolCalls;  // "tool_calls"; missing or null: absent

            nlohmann::ordered_json toJson() const;
            [[nodiscard]] static std::expected<Message, JsonDecodeError> fromJson(const nlohmann::json& value);
            bool operator==(const Message&) const = default;
        };
        Message message;

        nlohmann::ordered_json toJson() const;
        [[nodiscard]] static std::expected<Choice, JsonDecodeError> fromJson(const nlohmann::json& value);
        bool operator==(const Choice&) const = default;
    };
    std::vector<Choice> choices;

    nlohmann::ordered_json toJson() const;
    [[nodiscard]] static std::expected<ChatCompletionResponse, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const ChatCompletionResponse&) const = default;
};

}  // namespace quorlane
