#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "inference/GroundingCaseResult.hpp"

namespace quorlane {

// The summary of one model's benchmark run.
struct GroundingScoreboard {
    std::string model;
    std::int64_t total = 0;
    std::int64_t hits = 0;
    double accuracy = 0;
    double meanDistance = 1;
    std::int64_t meanLatencyMs = 0;  // whole milliseconds, truncated toward zero
    std::vector<GroundingCaseResult> results;

    GroundingScoreboard() = default;
    // Every other field is computed from the results. With none: accuracy 0, mean distance 1.0
    // (the worst) and mean latency 0.
    GroundingScoreboard(std::string model, std::vector<GroundingCaseResult> results);

    // Every key required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<GroundingScoreboard, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const GroundingScoreboard&) const = default;
};

}  // namespace quorlane
