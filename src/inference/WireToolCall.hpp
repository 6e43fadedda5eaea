#pragma once

#include <expected>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One tool call of a model's reply; the arguments stay the JSON text the server sent.
struct WireToolCall {
    std::string name;
    std::string argumentsJSON;

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WireToolCall, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WireToolCall&) const = default;
};

}  // namespace quorlane
