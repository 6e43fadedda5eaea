#pragma once

#include <cstdint>
#include <optional>

namespace quorlane {

// How much harm an action could do; ordered, so `risk >= ActionRisk::elevated` reads naturally.
// An action is destructive exactly when its risk is `high`.
enum class ActionRisk : std::int8_t {
    none = 0,
    low = 1,
    elevated = 2,
    high = 3,
};

constexpr int rawValue(ActionRisk risk) { return static_cast<int>(risk); }

// 0...3; anything else gives none.
constexpr std::optional<ActionRisk> actionRiskFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ActionRisk>(raw);
}

constexpr bool isDestructive(ActionRisk risk) { return risk == ActionRisk::high; }

}  // namespace quorlane
