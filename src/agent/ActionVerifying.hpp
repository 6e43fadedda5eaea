#pragma once

#include <optional>

#include "agent/ActionVerification.hpp"
#include "agent/AgentAction.hpp"

namespace quorlane {

// Checks the effect of an executed action; none when it cannot tell.
class ActionVerifying {
public:
    virtual ~ActionVerifying() = default;
    virtual std::optional<ActionVerification> verify(const AgentAction& action, bool executed) = 0;
};

// The verifier without state: it can never tell.
class NoActionVerification final : public ActionVerifying {
public:
    std::optional<ActionVerification> verify(const AgentAction&, bool) override { return std::nullopt; }
};

}  // namespace quorlane
