#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "agent/ActionResult.hpp"
#include "agent/ScreenInventoryActionKind.hpp"
#include "base/Cancellation.hpp"

namespace quorlane {

class AppCoordinator;
struct ScreenInventoryCommand;
struct ScreenInventorySnapshot;

// Builds the screen inventory through the agent runtime, shows it in the panel and the overlay,
// and runs item commands, spoken or clicked in the panel. Only the newest build reaches the panel.
//
// Part of its coordinator, whose feature host and services it uses; main thread only. Its posted
// work holds the coordinator weakly.
class ScreenInventoryCommands {
public:
    static constexpr double overlaySeconds = 8;
    // How long a clicked item command waits after hiding the panel, so the click lands on the item.
    static constexpr std::chrono::milliseconds panelHidePause{180};

    static constexpr std::string_view needsAgent =
        "Screen inventory needs the Agent feature enabled with Screen Recording permission.";
    static constexpr std::string_view noneProduced =
        "No screen inventory was produced. Check that the LocateAnything model is downloaded and try again.";

    explicit ScreenInventoryCommands(AppCoordinator& coordinator) : coordinator_(coordinator) {}
    ScreenInventoryCommands(const ScreenInventoryCommands&) = delete;
    ScreenInventoryCommands& operator=(const ScreenInventoryCommands&) = delete;

    // Gives the panel its refresh, command and close callbacks; needs the coordinator shared.
    void wirePanel();
    // Starts a build, superseding the one in progress.
    void show();
    void runCommand(const ScreenInventoryCommand& command, ScreenInventoryCommandExecution execution,
                    std::function<void(ActionResult)> completion);
    // Drops the build in progress and hides the overlay.
    void cancel();
    std::uint64_t generation() const { return generation_; }

private:
    struct Build {
        std::uint64_t generation = 0;
        Cancellation cancellation;
    };

    void runCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot,
                    ScreenInventoryCommandExecution execution, std::function<void(ActionResult)> completion);
    void runPanelCommand(const ScreenInventoryCommand& command, std::shared_ptr<const ScreenInventorySnapshot> snapshot);
    bool confirm(const ScreenInventoryCommand& command);
    void presentFailure(std::string_view message);

    AppCoordinator& coordinator_;
    std::optional<Build> build_;
    std::uint64_t generation_ = 0;
};

}  // namespace quorlane
