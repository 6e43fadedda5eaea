/*
 * Turns a typed intent and a located target into a short list of actions. The typer names the kind
 * and the target, the locator finds the point, and the switch maps both to clicks, typing or
 * scrolling. The stop token is checked before the typer and again after each of the two calls, so
 * a partial answer is not taken for a plan.
 */
#include "agent/GroundedPlanner.hpp"

#include <algorithm>
#include <expected>

namespace quorlane {

ActionPlanning::Plan GroundedPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                           const std::vector<WindowInfo>& context, std::stop_token stop) {
    using Kind = GroundedIntent::Kind;
    if (stop.stop_requested()) return std::unexpected(PlanFailure::cancelled());
    const auto intent = typer_->typeIntent(goal, observation, context, stop);
    // A typer or locator cut short answers nothing; that is a cancellation, not "no step" or "not found".
    if (stop.stop_requested()) return std::unexpected(PlanFailure::cancelled());
    if (!intent) return std::vector<AgentAction>{};
    // A finished goal needs no target, so this returns before the locator is asked.
    if (intent->kind == Kind::done) return std::vector<AgentAction>{AgentAction::done(intent->reason.value_or("complete"))};

    const auto located = locator_->locate(intent->target, observation, budget_, stop);
    if (stop.stop_requested()) return std::unexpected(PlanFailure::cancelled());
    if (!located) {
        const char* prefix = intent->kind == Kind::type     ? "type target not found: "
                             : intent->kind == Kind::scroll ? "scroll target not found: "
                                                            : "target not found: ";
        // The reason names what was sought, for example "type target not found: Search field".
        return std::vector<AgentAction>{AgentAction::done(prefix + intent->target)};
    }
    const Point p = located->desktopPoint;
    switch (intent->kind) {
        case Kind::click: return std::vector<AgentAction>{AgentAction::click(p, MouseButton::left)};
        case Kind::doubleClick: return std::vector<AgentAction>{AgentAction::doubleClick(p, MouseButton::left)};
        case Kind::rightClick: return std::vector<AgentAction>{AgentAction::click(p, MouseButton::right)};
        case Kind::type:
            // The click comes first so that the target can take keyboard focus before the text is
            // typed.
            return std::vector<AgentAction>{AgentAction::click(p, MouseButton::left),
                                            AgentAction::typeText(intent->text.value_or(""), false)};
        case Kind::scroll:
            // A requested amount of 0 becomes 1, 80 becomes 50, and a missing one becomes 3; a
            // missing direction scrolls down.
            return std::vector<AgentAction>{AgentAction::scroll(p, intent->scrollDirection.value_or(ScrollDirection::down),
                                        intent->scrollAmount ? std::clamp<std::int64_t>(*intent->scrollAmount, 1, 50) : 3)};
        // Already answered above, before locating; the case keeps the switch complete.
        case Kind::done: break;
    }
    return std::vector<AgentAction>{};
}

void GroundedPlanner::idleSweep(const ModelLifecyclePolicy& policy, WallTime now) {
    if (onIdleSweep_) onIdleSweep_(policy, now);
    locator_->idleSweep(policy, now);
}

}  // namespace quorlane
