#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// An opaque handle of a conversation that a transport keeps on its side.
struct ConversationToken {
    std::string raw;

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<ConversationToken, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ConversationToken&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::ConversationToken> {
    std::size_t operator()(const quorlane::ConversationToken& token) const noexcept {
        return std::hash<std::string>{}(token.raw);
    }
};
