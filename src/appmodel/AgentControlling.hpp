#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ActionResult.hpp"
#include "agent/ScreenInventoryActionKind.hpp"
#include "appmodel/FeatureRuntime.hpp"

namespace quorlane {

struct LocateAnythingInventoryProfile;
struct ScreenInventoryCommand;
struct ScreenInventoryProgress;
struct ScreenInventorySnapshot;

// The computer-use agent as the coordinator reaches it: host.runtime(agent) cast to this
// interface. Every completion is called exactly once, on the main thread.
class AgentControlling : public FeatureRuntime {
public:
    using GoalCompletion = std::function<void(std::vector<ActionResult>)>;
    using InventoryProgress = std::function<void(const ScreenInventoryProgress&)>;
    // Null when no inventory could be made.
    using InventoryCompletion = std::function<void(std::shared_ptr<const ScreenInventorySnapshot>)>;
    using ActionCompletion = std::function<void(ActionResult)>;

    static constexpr std::string_view inventoryActionsUnavailableNote =
        "screen inventory actions are not available in this build";

    // Carries out one spoken or typed goal; answers the results of the actions taken.
    virtual void run(std::string goal, GoalCompletion completion) = 0;

    // Builds a numbered inventory of what is on screen. By default: none.
    virtual void screenInventory(const LocateAnythingInventoryProfile& profile, InventoryProgress onProgress,
                                 InventoryCompletion completion);
    void screenInventory(const LocateAnythingInventoryProfile& profile, InventoryCompletion completion) {
        screenInventory(profile, nullptr, std::move(completion));
    }

    // Acts on one numbered item. By default: not executed, with inventoryActionsUnavailableNote.
    virtual void performScreenInventoryCommand(const ScreenInventoryCommand& command, ActionCompletion completion);
    // By default the execution mode is ignored: the call above answers.
    virtual void performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               ScreenInventoryCommandExecution execution,
                                               ActionCompletion completion);
    // By default the snapshot is ignored: the call above answers.
    virtual void performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               const ScreenInventorySnapshot& snapshot,
                                               ScreenInventoryCommandExecution execution,
                                               ActionCompletion completion);

    // Stops a running goal; synchronous.
    virtual void abort() = 0;
};

}  // namespace quorlane
