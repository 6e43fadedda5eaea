#pragma once

#include "agent/LocateAnythingInventoryScanner.hpp"
#include "agent/ScreenInventoryProviding.hpp"

namespace quorlane {

// A screen inventory from the grounding model: scans the observation's image with a profile and
// places every item in image pixels and desktop points; items that reach past the captured
// display are left out (the others keep their numbers' ids).
class LocateAnythingScreenInventoryProvider final : public ScreenInventoryProviding {
public:
    explicit LocateAnythingScreenInventoryProvider(LocateAnythingInventoryScanner scanner) : scanner_(std::move(scanner)) {}
    LocateAnythingScreenInventoryProvider(std::shared_ptr<LocateAnythingRunning> runner, int batchSize)
        : scanner_(std::move(runner), batchSize) {}

    int requestCount(const LocateAnythingInventoryProfile& profile) const { return scanner_.requestCount(profile); }

    [[nodiscard]] std::expected<ScreenInventorySnapshot, ScreenInventoryFailure> inventory(
        const AgentObservation& observation, const LocateAnythingInventoryProfile& profile,
        const LocateAnythingInventoryScanner::RequestReport& onRequest, std::stop_token stop);
    [[nodiscard]] std::expected<ScreenInventorySnapshot, ScreenInventoryFailure> inventory(
        const AgentObservation& observation, const LocateAnythingInventoryProfile& profile, std::stop_token stop) override {
        return inventory(observation, profile, {}, stop);
    }

private:
    LocateAnythingInventoryScanner scanner_;
};

}  // namespace quorlane
