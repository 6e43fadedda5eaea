#pragma once

#include <memory>
#include <stop_token>

#include "models/HTTPReachability.hpp"
#include "models/ModelInfo.hpp"

namespace quorlane {

// The status of an OpenAI-compatible endpoint entry: ready when its endpoint answers, failed
// with "needs an endpoint" or "unreachable" otherwise. Usable as a registry probe.
struct ReachabilityProbe {
    std::shared_ptr<HTTPReachability> reachability;

    ModelInfo probe(const ModelDescriptor& descriptor, std::stop_token stop = {}) const;
    ModelInfo operator()(const ModelDescriptor& descriptor, std::stop_token stop) const {
        return probe(descriptor, std::move(stop));
    }
};

}  // namespace quorlane
