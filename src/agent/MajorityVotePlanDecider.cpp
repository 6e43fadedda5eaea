/*
 * Counts the preview text of each non-empty plan's first action, then returns the first plan whose
 * text reached the highest count.
 */
#include "agent/MajorityVotePlanDecider.hpp"

#include <map>
#include <string>

namespace quorlane {

std::vector<AgentAction> MajorityVotePlanDecider::decide(const std::vector<std::vector<AgentAction>>& plans) const {
    std::vector<const std::vector<AgentAction>*> voting;
    std::vector<std::string> keys;
    std::map<std::string, int> votes;
    for (const auto& plan : plans) {
        if (plan.empty()) continue;
        // Points into the caller's plans and stays index-aligned with keys.
        voting.push_back(&plan);
        keys.push_back(plan.front().previewDescription());
        ++votes[keys.back()];
    }
    if (voting.empty()) return plans.empty() ? std::vector<AgentAction>{} : plans.front();
    int best = 0;
    for (const auto& [key, count] : votes) best = std::max(best, count);
    // Walking in sample order settles ties: b, a, a, b returns the first plan.
    for (std::size_t i = 0; i < voting.size(); ++i)
        if (votes[keys[i]] == best) return *voting[i];
    return *voting.front();
}

}  // namespace quorlane
