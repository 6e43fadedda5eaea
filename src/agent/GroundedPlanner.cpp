#include "agent/GroundedPlanner.hpp"

#include <algorithm>

namespace quorlane {

std::vector<AgentAction> GroundedPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                               const std::vector<WindowInfo>& context, std::stop_token stop) const {
    using Kind = GroundedIntent::Kind;
    const auto intent = typer_->typeIntent(goal, observation, context, stop);
    if (!intent) return {};
    if (intent->kind == Kind::done) return {AgentAction::done(intent->reason.value_or("complete"))};

    const auto located = locator_->locate(intent->target, observation, budget_, stop);
    if (!located) {
        const char* prefix = intent->kind == Kind::type     ? "type target not found: "
                             : intent->kind == Kind::scroll ? "scroll target not found: "
                                                            : "target not found: ";
        return {AgentAction::done(prefix + intent->target)};
    }
    const Point p = located->desktopPoint;
    switch (intent->kind) {
        case Kind::click: return {AgentAction::click(p, MouseButton::left)};
        case Kind::doubleClick: return {AgentAction::doubleClick(p, MouseButton::left)};
        case Kind::rightClick: return {AgentAction::click(p, MouseButton::right)};
        case Kind::type:
            return {AgentAction::click(p, MouseButton::left), AgentAction::typeText(intent->text.value_or(""), false)};
        case Kind::scroll:
            return {AgentAction::scroll(p, intent->scrollDirection.value_or(ScrollDirection::down),
                                        intent->scrollAmount ? std::clamp<std::int64_t>(*intent->scrollAmount, 1, 50) : 3)};
        case Kind::done: break;
    }
    return {};
}

void GroundedPlanner::idleSweep(const ModelLifecyclePolicy& policy, WallTime now) const {
    if (onIdleSweep_) onIdleSweep_(policy, now);
    locator_->idleSweep(policy, now);
}

}  // namespace quorlane
