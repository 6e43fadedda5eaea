#include "agent/AgentPlannerComponentIdentity.hpp"

#include <algorithm>
#include <utility>

#include "base/Hashing.hpp"

namespace quorlane {

AgentPlannerComponentIdentity::AgentPlannerComponentIdentity(const VLMPlannerConfiguration& plannerConfiguration,
                                                             double scale, std::vector<std::string> denylist)
    : planner(plannerConfiguration.validated()),
      // Written so that not-a-number lands on the floor too: an identity holding NaN would never
      // equal itself and would rebuild the planner on every configuration.
      captureScale(scale > 0.1 ? std::min(scale, 1.0) : 0.1),
      sensitiveBundleDenylist(std::move(denylist)) {}

}  // namespace quorlane

std::size_t std::hash<quorlane::AgentPlannerComponentIdentity>::operator()(
    const quorlane::AgentPlannerComponentIdentity& v) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<VLMPlannerConfiguration>{}(v.planner);
    hashCombine(seed, hashDouble(v.captureScale));
    hashCombine(seed, v.sensitiveBundleDenylist.size());
    for (const auto& entry : v.sensitiveBundleDenylist) hashValue(seed, entry);
    return seed;
}
