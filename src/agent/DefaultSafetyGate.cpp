/*
 * Decides, for one action at a time, whether it may run, must be confirmed, is only previewed or
 * is refused. evaluate combines the stored policy with the caller's context, and the other methods
 * read or change the same locked state, so an abort or policy change from another thread takes
 * effect at the next evaluation.
 */
#include "agent/DefaultSafetyGate.hpp"

#include <chrono>
#include <string>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// The application the action acts on. An empty identity names no application, so it never
// matches an allow-list entry (not even a stray empty one).
std::optional<std::string> targetApplication(const AgentAction& action, const GateContext& context) {
    // Raising a window affects the application that owns it, which need not be the frontmost one,
    // so the window's own identity is checked against the allow-list.
    const std::optional<std::string>& id =
        action.kind() == AgentAction::Kind::raiseWindow ? action.get<AgentAction::RaiseWindow>()->window.bundleID
                                                        : context.frontmostBundleID;
    if (id && id->empty()) return std::nullopt;
    return id;
}

std::string confirmPrompt(const AgentAction& action) {
    std::string prompt = action.isDestructive() ? "⚠️ destructive — " : "";
    return prompt + "Allow: " + action.previewDescription() + "?";
}

}  // namespace

DefaultSafetyGate::DefaultSafetyGate(const SafetyPolicy& policy) : policy_(policy.validated()) {}

void DefaultSafetyGate::updatePolicy(const SafetyPolicy& policy) {
    // Validation runs before the lock is taken, so other callers wait only for the move.
    SafetyPolicy validated = policy.validated();
    std::lock_guard lock(mutex_);
    policy_ = std::move(validated);
}

SafetyPolicy DefaultSafetyGate::policy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

ExecutionMode DefaultSafetyGate::mode() const {
    std::lock_guard lock(mutex_);
    return policy_.mode;
}

std::int64_t DefaultSafetyGate::minInterActionMs() const {
    std::lock_guard lock(mutex_);
    return policy_.minInterActionMs;
}

bool DefaultSafetyGate::isAborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

void DefaultSafetyGate::abort(std::string_view reason) {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    Log::agent().info("kill-switch tripped: {}", reason);
}

void DefaultSafetyGate::reset() {
    std::lock_guard lock(mutex_);
    aborted_ = false;
    // Forgetting the last action time lets the first action after a reset pass the rate limit at
    // once.
    lastActionAt_.reset();
}

GateDecision DefaultSafetyGate::evaluate(const AgentAction& action, const GateContext& context) {
    // Held for the whole decision, so every rule sees the same policy and kill switch. The mutex
    // is not recursive: calling mode() or policy() from here would lock it twice.
    std::lock_guard lock(mutex_);
    if (aborted_) return GateDecision::deny("aborted (kill-switch)");
    // With a limit of 20, an action is still considered at 19 steps taken and denied at 20.
    if (context.stepsTaken >= policy_.maxStepsPerGoal)
        return GateDecision::deny("step limit reached (" + std::to_string(policy_.maxStepsPerGoal) + ")");
    // Actions without effect on the system skip the allow-list, the rate limit and confirmation,
    // but not the kill switch or the step budget above.
    if (!action.hasOSEffect()) {
        if (policy_.mode == ExecutionMode::dryRun) return GateDecision::dryRun(action.previewDescription());
        return GateDecision::allow();
    }
    if (policy_.mode == ExecutionMode::dryRun) return GateDecision::dryRun(action.previewDescription());

    const auto target = targetApplication(action, context);
    if (!target || !policy_.allowedBundleIDs.contains(*target))
        return GateDecision::deny("app not on allowlist (" + target.value_or("unknown") + ")");

    const bool destructive = action.isDestructive();
    if (destructive && !policy_.allowDestructive) return GateDecision::deny("destructive actions disabled");

    if (lastActionAt_) {
        // Kept as a fraction of a millisecond: with a minimum of 250, 249.9 is denied and 250
        // passes.
        const double elapsedMs = std::chrono::duration<double, std::milli>(context.now - *lastActionAt_).count();
        // A `now` before the last action counts as too soon.
        if (elapsedMs < static_cast<double>(policy_.minInterActionMs))
            return GateDecision::deny("rate limited (<" + std::to_string(policy_.minInterActionMs) + "ms)");
    }

    if (policy_.mode == ExecutionMode::confirmEach) return GateDecision::needsConfirmation(confirmPrompt(action));
    // A destructive action is asked about here even when the confirmation policy is never.
    if (destructive || policy_.confirmation == ConfirmationPolicy::everyAction)
        return GateDecision::needsConfirmation(confirmPrompt(action));
    // Denials leave the time alone, so retrying too early does not extend the wait: with a minimum
    // of 500 ms and an action allowed at 0, a denial at 300 still lets one through at 500.
    lastActionAt_ = context.now;
    return GateDecision::allow();
}

}  // namespace quorlane
