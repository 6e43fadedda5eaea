/*
 * Answers screen inventory requests without doing any inventory work. Each call reports through
 * its completion before it returns, and an empty completion is skipped.
 */
#include "appmodel/AgentControlling.hpp"

#include <utility>

namespace quorlane {

// The progress callback is never called; the null handed to the completion is the whole answer.
void AgentControlling::screenInventory(const LocateAnythingInventoryProfile&, InventoryProgress,
                                       InventoryCompletion completion) {
    if (completion) completion(nullptr);
}

void AgentControlling::performScreenInventoryCommand(const ScreenInventoryCommand&, ActionCompletion completion) {
    if (completion) completion(ActionResult{false, false, std::string(inventoryActionsUnavailableNote)});
}

void AgentControlling::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                     ScreenInventoryCommandExecution, ActionCompletion completion) {
    performScreenInventoryCommand(command, std::move(completion));
}

// Drops the snapshot, then the next overload drops the execution, so all three forms end in the
// two-argument one and its unavailable note.
void AgentControlling::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                     const ScreenInventorySnapshot&,
                                                     ScreenInventoryCommandExecution execution,
                                                     ActionCompletion completion) {
    performScreenInventoryCommand(command, execution, std::move(completion));
}

}  // namespace quorlane
