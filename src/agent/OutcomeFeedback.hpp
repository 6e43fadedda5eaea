#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// The agent's previous step as the next planning turn sees it.
struct OutcomeFeedback {
    std::string actionPreview;  // a short rendering of the attempted action
    bool executed = false;
    std::string note;
    std::optional<bool> verified;            // absent when the step was not verified
    std::optional<std::string> groundTruth;  // the current target text read from the screen

    // Absent optionals are left out; a missing or null optional reads as absent.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<OutcomeFeedback, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const OutcomeFeedback&) const = default;
};

}  // namespace quorlane
