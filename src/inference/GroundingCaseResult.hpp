#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Point.hpp"

namespace quorlane {

// How a model did on one case; filled by whoever runs the benchmark.
struct GroundingCaseResult {
    std::string caseID;
    std::string goal;
    std::optional<Point> predicted;  // the model's point; absent when it gave none
    bool hit = false;
    double distance = 1;
    std::int64_t latencyMs = 0;
    std::string action;  // a short text of what the model proposed

    // "predicted" is [x, y] and left out when absent; every other key is required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<GroundingCaseResult, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const GroundingCaseResult&) const = default;
};

}  // namespace quorlane
