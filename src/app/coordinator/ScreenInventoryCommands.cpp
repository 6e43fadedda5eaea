/*
 * Runs the screen inventory for the coordinator: it starts a build in the agent runtime, shows
 * progress and result on a panel and an overlay, and runs the panel's commands once they are
 * confirmed. Refreshes, commands and build progress are posted to the main thread. A generation
 * number ties the callbacks of a build to it, so one that was cancelled or replaced no longer
 * changes the screen. The panel's own actions lead here after wirePanel has set its callbacks.
 */
#include "app/coordinator/ScreenInventoryCommands.hpp"

#include <string>
#include <utility>

#include "agent/LocateAnythingInventoryProfile.hpp"
#include "agent/ScreenInventoryCommand.hpp"
#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "appmodel/AgentControlling.hpp"
#include "base/Log.hpp"

namespace quorlane {

void ScreenInventoryCommands::wirePanel() {
    const auto& services = coordinator_.services_;
    if (!services.screenInventory) return;
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    auto mainThread = services.mainThread;
    ScreenInventoryPresenting::PanelCallbacks callbacks;
    // `this` is a member of the coordinator and usable only while that lives, so the weak pointer
    // goes along with the post.
    callbacks.onRefresh = [this, weak, mainThread] { mainThread->post(weak, [this] { show(); }); };
    callbacks.onCommand = [this, weak, mainThread](const ScreenInventoryCommand& command,
                                                   const ScreenInventorySnapshot& snapshot) {
        // The snapshot comes by reference and the command runs later, so a copy is kept for it.
        // The shared pointer spares further copies on the way.
        auto kept = std::make_shared<const ScreenInventorySnapshot>(snapshot);
        mainThread->post(weak, [this, command, kept] { runPanelCommand(command, kept); });
    };
    // Closing is not posted: the build is cancelled within the callback itself.
    callbacks.onClose = [weak] {
        if (auto self = weak.lock()) self->screenInventoryCommands_.cancel();
    };
    services.screenInventory->setPanelCallbacks(std::move(callbacks));
}

void ScreenInventoryCommands::cancel() {
    // Progress and results of the running build carry the old number and are dropped from here on.
    // The panel itself stays; only the overlay is hidden.
    ++generation_;
    if (build_) build_->cancellation.cancel();
    build_.reset();
    if (const auto& panel = coordinator_.services_.screenInventory) panel->hideOverlay();
}

void ScreenInventoryCommands::show() {
    auto runtime = coordinator_.agentRuntime();
    // Checked before `cancel`, so without an agent a build in progress and the overlay are left as
    // they are.
    if (!runtime) {
        presentFailure(needsAgent);
        return;
    }
    cancel();
    // `cancel` has already raised the number once: from 4 it goes to 5 there and to 6 here, and 6
    // belongs to this build.
    const auto generation = ++generation_;
    const auto& services = coordinator_.services_;
    if (services.screenInventory) services.screenInventory->showPanelLoading("Building screen inventory...");
    const Cancellation cancellation;
    build_ = Build{generation, cancellation};

    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    auto mainThread = services.mainThread;
    // Progress may come from any thread.
    auto onProgress = [this, weak, generation, mainThread](const ScreenInventoryProgress& progress) {
        mainThread->post(weak, [this, generation, progress] {
            // Compared when the posted task runs, not when the progress was reported, so a report
            // still queued at the time of a cancel is dropped.
            if (generation_ != generation) return;
            if (const auto& panel = coordinator_.services_.screenInventory) panel->showPanelProgress(progress);
        });
    };
    runtime->screenInventory(
        LocateAnythingInventoryProfile::ui(), std::move(onProgress),
        [weak, generation, cancellation](std::shared_ptr<const ScreenInventorySnapshot> snapshot) {
            auto self = weak.lock();
            if (!self) return;
            auto& commands = self->screenInventoryCommands_;
            const bool current = !cancellation.isCancelled() && commands.generation_ == generation;
            const auto& surfaces = self->services_.screenInventory;
            // Three outcomes: a current build with items fills the panel and the overlay, a
            // current one with a null or empty snapshot reports a failure, and an outdated one
            // shows nothing.
            if (current && snapshot && !snapshot->items.empty()) {
                if (surfaces) {
                    surfaces->showPanel(*snapshot);
                    surfaces->showOverlay(*snapshot, overlaySeconds);
                }
            } else if (current) {
                if (surfaces) surfaces->setPanelStatus(std::string(noneProduced), false);
                commands.presentFailure(noneProduced);
            }
            // Build 6 may end after build 8 has started; `build_` then belongs to 8 and must stay,
            // or `cancel` could no longer reach it.
            if (commands.generation_ == generation) commands.build_.reset();
        });
}

void ScreenInventoryCommands::presentFailure(std::string_view message) {
    if (const auto& alerts = coordinator_.services_.alerts)
        alerts->inform("Screen inventory unavailable", std::string(message));
}

bool ScreenInventoryCommands::confirm(const ScreenInventoryCommand& command) {
    const auto& alerts = coordinator_.services_.alerts;
    // Without a way to ask, the answer is no, so a panel command does not run unconfirmed.
    if (!alerts) return false;
    const std::string message =
        command.action == ScreenInventoryActionKind::move
            ? "Move the pointer to item " + std::to_string(command.itemNumber) + "."
            : "Run " + command.previewDescription() +
                  ". The inventory panel will hide briefly so the action lands on the screen item, then return "
                  "with the result.";
    return alerts->confirm("Run item action?", message, "Run", "Cancel");
}

// Asks first, then takes one of two paths: a pointer move runs at once with the panel in place,
// while other actions wait for a pause and hide the panel before they run.
void ScreenInventoryCommands::runPanelCommand(const ScreenInventoryCommand& command,
                                              std::shared_ptr<const ScreenInventorySnapshot> snapshot) {
    const auto& services = coordinator_.services_;
    const auto& panel = services.screenInventory;
    const std::string description = command.previewDescription();
    if (!confirm(command)) {
        if (panel) panel->setPanelStatus("Cancelled " + description + ".", false);
        return;
    }
    std::weak_ptr<AppCoordinator> weak = coordinator_.weak_from_this();
    // Used by both paths. It shares the snapshot the command was chosen from, so item numbers
    // still refer to what the panel showed, even if a newer build has finished since.
    auto run = [weak, command, snapshot, description] {
        auto self = weak.lock();
        if (!self) return;
        self->screenInventoryCommands_.runCommand(
            command, *snapshot, ScreenInventoryCommandExecution::userConfirmedLive,
            [weak, description](ActionResult result) {
                auto owner = weak.lock();
                // The action may end after the coordinator has gone; the status is skipped then,
                // but the log line is still written.
                auto* surfaces = owner ? owner->services_.screenInventory.get() : nullptr;
                if (result.success) {
                    if (surfaces) surfaces->setPanelStatus("Ran " + description + ".", false);
                    Log::agent().info("screen inventory panel command ran: {}", Log::withoutTypedCharacters(result.note));
                } else {
                    // The panel shows the note in full, while the log gets it through
                    // `withoutTypedCharacters`.
                    if (surfaces) surfaces->setPanelStatus(result.note, false);
                    Log::agent().info("screen inventory panel command blocked: {}", Log::withoutTypedCharacters(result.note));
                }
            });
    };
    if (command.action == ScreenInventoryActionKind::move) {
        if (panel) panel->setPanelStatus("Running " + description + "...", true);
        run();
        return;
    }
    if (panel)
        panel->setPanelStatus(
            "Running " + description + ". Hiding the panel briefly so the action lands on the screen item.", true);
    // The pause lets the status show before the panel leaves the screen.
    services.scheduler->schedule(panelHidePause, [weak, run, mainThread = services.mainThread] {
        // The scheduled task hops to the main thread before it touches the panel. The coordinator
        // is looked up again there, as it may have gone during the pause.
        mainThread->post([weak, run] {
            auto self = weak.lock();
            if (!self) return;
            // The panel has to leave before `run`, or it could lie over the item the action is
            // meant for.
            if (const auto& surfaces = self->services_.screenInventory) surfaces->orderOutPanel();
            run();
        });
    });
}

// Passes the command on without a snapshot; the overload below hands over the one to act on.
// Without an agent both answer at once with a blocked result.
void ScreenInventoryCommands::runCommand(const ScreenInventoryCommand& command,
                                         ScreenInventoryCommandExecution execution,
                                         std::function<void(ActionResult)> completion) {
    auto runtime = coordinator_.agentRuntime();
    if (!runtime) {
        if (completion) completion(ActionResult::blocked(std::string(needsAgent)));
        return;
    }
    // The wrapper is there for an empty `completion`: calling an empty std::function would throw.
    runtime->performScreenInventoryCommand(command, execution, [completion = std::move(completion)](ActionResult r) {
        if (completion) completion(std::move(r));
    });
}

void ScreenInventoryCommands::runCommand(const ScreenInventoryCommand& command,
                                         const ScreenInventorySnapshot& snapshot,
                                         ScreenInventoryCommandExecution execution,
                                         std::function<void(ActionResult)> completion) {
    auto runtime = coordinator_.agentRuntime();
    if (!runtime) {
        if (completion) completion(ActionResult::blocked(std::string(needsAgent)));
        return;
    }
    runtime->performScreenInventoryCommand(command, snapshot, execution,
                                           [completion = std::move(completion)](ActionResult r) {
                                               // Checked here as well, so a caller of this overload
                                               // may also leave `completion` empty.
                                               if (completion) completion(std::move(r));
                                           });
}

}  // namespace quorlane
