#pragma once

#include <string>
#include <utility>

namespace quorlane {

// What became of one agent or screen-inventory action.
struct ActionResult {
    // The step counts as done: performed, or a legitimate no-op (done, an already verified repeat).
    bool success = false;
    // Input actually reached the system (false for previews, refusals, declines and skips).
    bool executed = false;
    // A readable outcome; its words also drive the task verdict.
    std::string note;

    // An action stopped before anything happened.
    static ActionResult blocked(std::string note) { return ActionResult{false, false, std::move(note)}; }

    bool operator==(const ActionResult&) const = default;
};

}  // namespace quorlane
