#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// What a stateful adapter threads from one turn to the next.
struct TurnState {
    std::vector<std::string> history;

    // The state of a caller with nothing to thread.
    static const TurnState& empty();

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<TurnState, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TurnState&) const = default;
};

}  // namespace quorlane
