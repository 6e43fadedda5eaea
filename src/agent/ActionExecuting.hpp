#pragma once

#include "agent/ActionResult.hpp"
#include "agent/AgentAction.hpp"

namespace quorlane {

// Performs one action; never fails: the result's `executed` says whether input was performed.
class ActionExecuting {
public:
    virtual ~ActionExecuting() = default;
    virtual ActionResult execute(const AgentAction& action) = 0;
};

}  // namespace quorlane
