#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "agent/OutcomeFeedback.hpp"
#include "inference/WireToolSpec.hpp"

namespace quorlane {

// What to send to a model, without naming any server protocol.
struct WireRequest {
    std::string systemPrompt;  // empty: no system message is sent
    std::string userText;      // may be empty
    std::optional<std::vector<std::uint8_t>> image;  // one PNG image
    std::int64_t maxTokens = 0;  // passed to the server unchanged
    // Absent or empty: a plain completion. Absent and empty are different requests.
    std::optional<std::vector<WireToolSpec>> toolSpecs;
    std::optional<OutcomeFeedback> outcome;  // the previous agent step, for adapters that render it
    std::optional<double> temperature;       // absent: the transport's default
    std::optional<double> topP;              // absent: not sent
    std::optional<double> repetitionPenalty; // for transports that support one

    // Compact keys named after the fields; absent optionals are left out and "image" is base64.
    nlohmann::json toJson() const;
    // A missing or null optional reads as absent; the three other keys are required.
    [[nodiscard]] static std::expected<WireRequest, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WireRequest&) const = default;
};

}  // namespace quorlane
