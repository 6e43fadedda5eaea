#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/LocateAnythingRunning.hpp"
#include "agent/RegionLocating.hpp"

namespace quorlane {

// Finds one target with a single run of the grounding model: every instance of the phrase, the
// best labelled box, its centre on the desktop. The budget has no effect: one call at most.
class LocateAnythingLocator final : public RegionLocating {
public:
    using StepReport = std::function<void(const LocateStep&)>;

    explicit LocateAnythingLocator(std::shared_ptr<LocateAnythingRunning> runner, StepReport onStep = {})
        : runner_(std::move(runner)), onStep_(std::move(onStep)) {}

    std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                       const LocateBudget& budget, std::stop_token stop) override;
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override { runner_->unloadIdleContext(policy, now); }

    // The first detection whose label (lower-cased, not trimmed) contains the lower-cased target
    // or is contained in it; else the first detection.
    static std::optional<LocateAnythingDetection> bestDetection(const std::vector<LocateAnythingDetection>& detections,
                                                                const std::string& target);

private:
    void report(LocateStep step) const {
        if (onStep_) onStep_(step);
    }

    std::shared_ptr<LocateAnythingRunning> runner_;
    StepReport onStep_;
};

}  // namespace quorlane
