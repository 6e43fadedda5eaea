#pragma once

#include <mutex>
#include <optional>

#include "agent/SafetyGate.hpp"
#include "agent/SafetyPolicy.hpp"

namespace quorlane {

// The gate the agent uses. One lock guards the policy, the time of the last action it let
// through without confirmation, and the kill switch; share one instance between the agent
// loop and whoever may pull the kill switch.
class DefaultSafetyGate final : public SafetyGate {
public:
    // Stores policy.validated().
    explicit DefaultSafetyGate(const SafetyPolicy& policy);

    // Replaces the policy (validated); the kill switch and the last action time stay.
    void updatePolicy(const SafetyPolicy& policy);
    SafetyPolicy policy() const;

    ExecutionMode mode() const override;
    std::int64_t minInterActionMs() const override;
    // The first rule that applies decides: kill switch, step budget, actions without effect,
    // dry run, allow-list, destructive switch, rate limit, then the mode's confirmation rules.
    GateDecision evaluate(const AgentAction& action, const GateContext& context) override;
    void abort(std::string_view reason) override;
    bool isAborted() const override;
    void reset() override;

private:
    mutable std::mutex mutex_;
    SafetyPolicy policy_;
    std::optional<MonotonicTime> lastActionAt_;
    bool aborted_ = false;
};

}  // namespace quorlane
