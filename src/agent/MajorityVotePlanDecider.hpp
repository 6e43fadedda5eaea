#pragma once

#include "agent/PlanDeciding.hpp"

namespace quorlane {

// Picks the plan whose first action was proposed most often. Only first actions vote, compared
// by their preview text; the earliest sample wins a tie, and the whole plan of that sample is
// answered. Empty plans do not vote; when every plan is empty, the first one is answered.
class MajorityVotePlanDecider final : public PlanDeciding {
public:
    std::vector<AgentAction> decide(const std::vector<std::vector<AgentAction>>& plans) const override;
};

}  // namespace quorlane
