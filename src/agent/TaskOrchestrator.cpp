/*
 * Runs a goal against candidate windows one at a time and reports progress on the way. The locator
 * is asked once; each pass then hands the next candidate to the actor, and TaskVerdict::classify()
 * judges the results to decide whether to go on. Everything happens inside run(), on the caller's
 * thread as far as this code goes, and the verdict event is the last one sent.
 */
#include "agent/TaskOrchestrator.hpp"

#include <algorithm>

namespace quorlane {

TaskOrchestrator::TaskOrchestrator(std::shared_ptr<WindowLocating> locator, std::shared_ptr<WindowActing> actor,
                                   int maxPasses, int candidateLimit)
    : locator_(std::move(locator)),
      actor_(std::move(actor)),
      maxPasses_(std::max(maxPasses, 1)),
      candidateLimit_(std::max(candidateLimit, 1)) {}

TaskResult TaskOrchestrator::run(const std::string& goal,
                                 const std::function<void(const OrchestrationEvent&)>& onEvent) {
    const auto send = [&](OrchestrationEvent event) {
        if (onEvent) onEvent(event);
    };
    OrchestrationEvent locating{OrchestrationEvent::Kind::locating};
    locating.goal = goal;
    send(locating);
    const auto candidates = locator_->locateWindows(goal, candidateLimit_);
    OrchestrationEvent located{OrchestrationEvent::Kind::located};
    located.located = candidates;
    send(located);
    const auto verdictEvent = [](const TaskVerdict& verdict) {
        OrchestrationEvent event{OrchestrationEvent::Kind::verdict};
        event.verdict = verdict;
        return event;
    };
    // Without candidates the actor is not called; listeners get noTarget and then a verdict, and
    // the result counts 0 passes.
    if (candidates.empty()) {
        send(OrchestrationEvent{OrchestrationEvent::Kind::noTarget});
        send(verdictEvent(TaskVerdict::noTarget()));
        return TaskResult{TaskVerdict::noTarget(), std::nullopt, {}, 0};
    }
    for (int pass = 1;; ++pass) {
        // The index stays in range: the list is not empty here, and another pass starts only while
        // pass is below its size.
        const LocatedWindow& target = candidates[static_cast<std::size_t>(pass - 1)];
        OrchestrationEvent focusing{OrchestrationEvent::Kind::focusing};
        focusing.target = target;
        send(focusing);
        OrchestrationEvent acting{OrchestrationEvent::Kind::acting};
        acting.target = target;
        acting.pass = pass;
        send(acting);
        auto results = actor_->act(goal, target, [&](const AgentStep& step) {
            OrchestrationEvent event{OrchestrationEvent::Kind::step};
            event.step = step;
            send(event);
        });
        const TaskVerdict verdict = TaskVerdict::classify(results);
        // With three candidates and a maximum of 2, a second "needs more" ends the task and is
        // returned as its verdict.
        const bool another = verdict.kind == TaskVerdict::Kind::needsMore &&
                             pass < static_cast<int>(candidates.size()) && pass < maxPasses_;
        if (!another) {
            send(verdictEvent(verdict));
            // Results of earlier passes are not carried over.
            return TaskResult{verdict, target, std::move(results), pass};
        }
    }
}

}  // namespace quorlane
