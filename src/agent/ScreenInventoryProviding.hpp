#pragma once

#include <expected>
#include <stop_token>
#include <variant>

#include "agent/AgentObservation.hpp"
#include "agent/LocateAnythingInventoryProfile.hpp"
#include "agent/LocateAnythingRunning.hpp"
#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"

namespace quorlane {

// Why an inventory failed: no image to scan, or the model runner's own error.
using ScreenInventoryFailure = std::variant<ScreenInventoryError, LocateAnythingRunnerError>;

// Produces a numbered inventory of a captured screen.
class ScreenInventoryProviding {
public:
    virtual ~ScreenInventoryProviding() = default;
    [[nodiscard]] virtual std::expected<ScreenInventorySnapshot, ScreenInventoryFailure> inventory(
        const AgentObservation& observation, const LocateAnythingInventoryProfile& profile, std::stop_token stop) = 0;
};

}  // namespace quorlane
