#pragma once

#include <functional>

#include "agent/ActionResult.hpp"
#include "agent/AgentAction.hpp"

namespace quorlane {

// Performs one action; never fails: the result's `executed` says whether input was performed.
class ActionExecuting {
public:
    virtual ~ActionExecuting() = default;
    virtual ActionResult execute(const AgentAction& action) = 0;

    // Whether the action should end at once (the kill switch or the task's stop); actions that
    // take time (waits, held keys, long typing) ask it while they last.
    using Interrupted = std::function<bool()>;
    virtual ActionResult execute(const AgentAction& action, const Interrupted& interrupted) {
        (void)interrupted;
        return execute(action);
    }
};

}  // namespace quorlane
