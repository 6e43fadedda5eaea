#pragma once

#include <mutex>
#include <vector>

#include "agent/ActionPlanning.hpp"

namespace quorlane {

// A planner that answers its script on the first plan request and nothing ever after, not even
// for a new goal.
class FakeActionPlanner final : public ActionPlanning {
public:
    explicit FakeActionPlanner(std::vector<AgentAction> scripted) : scripted_(std::move(scripted)) {}

    using ActionPlanning::plan;
    [[nodiscard]]
    Plan plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&, std::stop_token) override {
        std::lock_guard lock(mutex_);
        if (delivered_) return std::vector<AgentAction>{};
        delivered_ = true;
        return scripted_;
    }

private:
    std::mutex mutex_;
    const std::vector<AgentAction> scripted_;
    bool delivered_ = false;
};

}  // namespace quorlane
