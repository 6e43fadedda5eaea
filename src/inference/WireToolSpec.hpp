#pragma once

#include <expected>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One function tool offered to a model: the complete JSON text of its definition, in the shape
// the server expects ({"type": "function", "function": {…}} for OpenAI-compatible servers).
struct WireToolSpec {
    std::string json;

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WireToolSpec, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WireToolSpec&) const = default;
};

}  // namespace quorlane
