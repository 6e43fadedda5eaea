#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ActionResult.hpp"
#include "appmodel/Permission.hpp"
#include "search/WindowSearchInput.hpp"

namespace quorlane {

class AppCoordinator;

// What the shell and spoken commands ask of the running features: window search, cancelling a
// practice take, agent goals. A command for a feature that is not running answers at once.
//
// Part of its coordinator, whose feature host and configuration it reads; main thread only.
class FeatureCommands {
public:
    explicit FeatureCommands(AppCoordinator& coordinator) : coordinator_(coordinator) {}
    FeatureCommands(const FeatureCommands&) = delete;
    FeatureCommands& operator=(const FeatureCommands&) = delete;

    // None when a window search can run; otherwise why not, in words for the user.
    std::optional<std::string> windowSearchUnavailableReason() const;
    PermissionSet windowSearchMissingPermissions() const;
    // Searches and raises a window; `completion` receives whether a window was acted on.
    void runWindowSearch(std::string_view query, WindowSearchInput input, std::function<void(bool)> completion);
    void warmWindowSearch();
    void cancelWindowSearch();
    // Cancels a practice take aimed at this application.
    void cancelDictation();
    // At most one goal runs; `completion` runs once on the main thread.
    void runAgentGoal(std::string goal, std::function<void(std::vector<ActionResult>)> completion);
    void abortAgent();
    bool isAgentGoalRunning() const { return agentGoal_.has_value(); }

private:
    AppCoordinator& coordinator_;
    // The running agent goal; each goal carries its own number so a finishing goal clears only
    // its own handle.
    std::optional<std::uint64_t> agentGoal_;
    std::uint64_t agentGoalCounter_ = 0;
};

}  // namespace quorlane
