/*
 * Judges an endpoint entry by one reachability request; a missing endpoint fails before anything
 * is asked, and an empty `reachability` pointer reads as unreachable.
 */
#include "models/ReachabilityProbe.hpp"

namespace quorlane {

ModelInfo ReachabilityProbe::probe(const ModelDescriptor& descriptor, std::stop_token stop) const {
    if (!descriptor.endpoint) return {descriptor, ModelStatus::failed("needs an endpoint"), 0};
    const bool reachable = reachability && reachability->reachable(*descriptor.endpoint, std::move(stop));
    return {descriptor, reachable ? ModelStatus::ready() : ModelStatus::failed("unreachable"), 0};
}

}  // namespace quorlane
