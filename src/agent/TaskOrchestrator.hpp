#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ActionResult.hpp"
#include "agent/AgentStep.hpp"
#include "agent/LocatedWindow.hpp"
#include "agent/TaskVerdict.hpp"

namespace quorlane {

// Finds the windows a goal may concern, best first, at most `limit`; never fails.
class WindowLocating {
public:
    virtual ~WindowLocating() = default;
    virtual std::vector<LocatedWindow> locateWindows(const std::string& goal, int limit) = 0;
};

// Works on one window for a goal (bringing it to the front is its own business); answers the
// pass's results; never fails.
class WindowActing {
public:
    virtual ~WindowActing() = default;
    virtual std::vector<ActionResult> act(const std::string& goal, const LocatedWindow& target,
                                          const std::function<void(const AgentStep&)>& onStep) = 0;
};

// What one orchestrated task produced: the verdict, the last target, the last pass's results.
struct TaskResult {
    TaskVerdict verdict;
    std::optional<LocatedWindow> target;
    std::vector<ActionResult> transcript;
    int passes = 0;

    bool operator==(const TaskResult&) const = default;
};

// Progress of an orchestrated task.
struct OrchestrationEvent {
    enum class Kind {
        locating,
        located,
        focusing,
        acting,
        step,
        verdict,
        noTarget,
    };

    Kind kind = Kind::locating;
    std::string goal;                     // locating
    std::vector<LocatedWindow> located;   // located
    std::optional<LocatedWindow> target;  // focusing, acting
    int pass = 0;                         // acting, from 1
    std::optional<AgentStep> step;        // step
    std::optional<TaskVerdict> verdict;   // verdict
};

// Carries out a goal in another application's window: asks the locator for candidates, then
// gives one pass to each in turn until a pass ends in something other than "needs more", or
// the candidates or passes run out.
class TaskOrchestrator {
public:
    // A maximum below 1 counts as 1.
    TaskOrchestrator(std::shared_ptr<WindowLocating> locator, std::shared_ptr<WindowActing> actor, int maxPasses,
                     int candidateLimit);

    TaskResult run(const std::string& goal, const std::function<void(const OrchestrationEvent&)>& onEvent);

private:
    const std::shared_ptr<WindowLocating> locator_;
    const std::shared_ptr<WindowActing> actor_;
    const int maxPasses_;
    const int candidateLimit_;
};

}  // namespace quorlane
