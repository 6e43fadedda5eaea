#pragma once

#include <cstdint>
#include <string_view>

#include "agent/AgentAction.hpp"
#include "agent/ExecutionMode.hpp"
#include "agent/GateContext.hpp"
#include "agent/GateDecision.hpp"

namespace quorlane {

// Every action the agent plans passes through a gate before anything touches the desktop.
// abort() may be called from any thread at any time.
class SafetyGate {
public:
    virtual ~SafetyGate() = default;

    virtual ExecutionMode mode() const = 0;
    // The least pause between actions, so the caller can pace itself.
    virtual std::int64_t minInterActionMs() const = 0;
    virtual GateDecision evaluate(const AgentAction& action, const GateContext& context) = 0;
    // Trips the kill switch: everything is refused until reset().
    virtual void abort(std::string_view reason) = 0;
    virtual bool isAborted() const = 0;
    // Re-arms the gate for a new goal.
    virtual void reset() = 0;
};

}  // namespace quorlane
