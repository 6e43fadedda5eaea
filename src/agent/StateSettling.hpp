#pragma once

#include "agent/AgentAction.hpp"

namespace quorlane {

// Returns once the interface has settled after an executed action.
class StateSettling {
public:
    virtual ~StateSettling() = default;
    virtual void settle(const AgentAction& action) = 0;
};

// Settles at once.
class NoSettle final : public StateSettling {
public:
    void settle(const AgentAction&) override {}
};

}  // namespace quorlane
