#pragma once

#include <mutex>
#include <vector>

#include "agent/ActionExecuting.hpp"

namespace quorlane {

// An executor that performs no input: it records each action and answers that it did it.
class RecordingActionExecutor final : public ActionExecuting {
public:
    ActionResult execute(const AgentAction& action) override {
        std::lock_guard lock(mutex_);
        recorded_.push_back(action);
        return ActionResult{true, true, "recorded (fake)"};
    }

    // The actions executed so far, in order, duplicates kept.
    std::vector<AgentAction> recorded() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<AgentAction> recorded_;
};

}  // namespace quorlane
