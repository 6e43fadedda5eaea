/*
 * Runs a goal as a loop of observing the screen, asking the planner for actions, and putting each
 * action through the gate, the executor and the verifier. run() builds a Run that holds the state
 * of that one call; rounds() drives the outer loop and actionStep() handles one action, telling
 * rounds() through StepEnd whether to go on. What happened to the last action is handed to the
 * planner in the next round as feedback. Results collect in order for the caller, while onStep
 * receives progress events, and the log gets previews with typed text hidden.
 */
#include "agent/ComputerUseAgent.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/EnumNames.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

// The predicate is always false, so spurious wake-ups do not shorten the sleep: it ends when the
// time is up or a stop is requested.
void sleepOnStopToken(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
}

// A note as the log shows it: the action's preview in it (a dry run's) replaced by the logged one.
std::string agentLoggedNote(std::string note, const std::string& preview, const std::string& logged) {
    // An empty preview would match at every position and the loop below would never end.
    if (preview == logged || preview.empty()) return note;
    // The search resumes behind the inserted text, so a replacement that contains the preview
    // itself is not replaced again.
    for (auto at = note.find(preview); at != std::string::npos; at = note.find(preview, at + logged.size()))
        note.replace(at, preview.size(), logged);
    return note;
}

}  // namespace

// The text field serves several kinds: the error for plannerFailed, the action's preview for
// gated, and the observed state for verified.
std::string AgentStep::description() const {
    switch (kind) {
        case Kind::observed: return fmt::format("observed({}x{}, {})", pixelSize.width, pixelSize.height, windowCount);
        case Kind::planned: return fmt::format("planned([{}])", fmt::join(previews, "; "));
        case Kind::plannerFailed: return fmt::format("plannerFailed({})", text);
        case Kind::gated: return fmt::format("gated({}, {})", text, decision);
        case Kind::verified: return fmt::format("verified({}, {})", confirmed, text);
        case Kind::finished: return fmt::format("finished({}, {})", steps, results);
    }
    std::unreachable();
}

// A needs-confirmation decision leaves out its text here; that text goes to the confirmer as the
// question.
std::string ComputerUseAgent::decisionText(const GateDecision& decision) {
    switch (decision.kind()) {
        case GateDecision::Kind::dryRun: return "dry-run (" + decision.text() + ")";
        case GateDecision::Kind::needsConfirmation: return "needs-confirmation";
        case GateDecision::Kind::deny: return "deny (" + decision.text() + ")";
        case GateDecision::Kind::allow: return "allow";
    }
    std::unreachable();
}

// Rebuilds a typing action around the placeholder, keeping pressEnter, so the log still shows the
// same form of preview. Other actions are logged as they are.
std::string ComputerUseAgent::loggedPreview(const AgentAction& action) {
    // Typed text is the user's words, and may be a password: private in the log.
    if (const auto* typing = action.get<AgentAction::TypeText>())
        return AgentAction::typeText(std::string(Log::privateValue), typing->pressEnter).previewDescription();
    return action.previewDescription();
}

ComputerUseAgent::ComputerUseAgent(Collaborators collaborators) : c_(std::move(collaborators)) {}

// The state of one run; nothing of it outlives the call.
struct ComputerUseAgent::Run {
    // nextAction goes on with the plan, endRound drops the rest of it and observes again, and
    // endRun stops altogether.
    enum class StepEnd {
        nextAction,
        endRound,
        endRun,
    };

    // Refers to the agent's own collaborators, so the agent must outlive the run.
    const Collaborators& c;
    std::stop_token stop;
    // Captures this: a copied or moved Run would hold a callback that still looks at the old
    // object, so a Run has to stay where it was built.
    const ActionExecuting::Interrupted interrupted = [this] { return c.gate->isAborted() || stop.stop_requested(); };
    std::vector<ActionResult> results;
    std::int64_t steps = 0;
    // What the planner is told in the next round; it stays fixed while the actions of a plan run.
    std::optional<OutcomeFeedback> outcome;
    // Rewritten by each action that lets the run continue, and copied to outcome after the round.
    std::optional<OutcomeFeedback> stepOutcome;
    // The last action other than a wait, kept across rounds, so repeats are noticed even when
    // every plan holds a single action.
    std::optional<AgentAction> lastAction;
    std::int64_t repeatCount = 0;
    // Set when the verifier confirms an action and cleared by a dry run, a no-op or an unconfirmed
    // result, so only the latest effect can cause a skip.
    std::optional<AgentAction> verifiedAction;
    std::optional<MonotonicTime> lastActionTime;
    int plannerRetries = 0;

    void send(const AgentStep& step) const {
        if (c.onStep) c.onStep(step);
    }

    void append(bool success, bool executed, std::string note) {
        results.push_back(ActionResult{success, executed, std::move(note)});
    }

    static OutcomeFeedback feedback(std::string preview, bool executed, std::string note,
                                    std::optional<bool> verified = std::nullopt,
                                    std::optional<std::string> groundTruth = std::nullopt) {
        return OutcomeFeedback{std::move(preview), executed, std::move(note), verified, std::move(groundTruth)};
    }

    // Sleeps only for what is left of the gate's minimum gap: with 500 ms required and 200 ms
    // gone, 300 ms. Waits are exempt, and so is everything before the first executed action.
    void waitInterval(const AgentAction& action) {
        if (action.kind() == AgentAction::Kind::wait || !lastActionTime) return;
        const std::int64_t minimum = c.gate->minInterActionMs();
        if (minimum <= 0) return;
        const double remaining = double(minimum) / 1000 - secondsBetween(*lastActionTime, c.clock->now());
        if (remaining <= 0) return;
        const auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(remaining * 1e9));
        if (c.sleep)
            c.sleep(duration, stop);
        else
            sleepOnStopToken(duration, stop);
    }

    // The frontmost application is read anew for each decision, because earlier actions or the
    // pause may have changed it.
    GateDecision decide(const AgentAction& action) {
        auto bundleID = c.frontmost->frontmostBundleID();
        return c.gate->evaluate(action, GateContext{std::move(bundleID), steps, c.clock->now()});
    }

    void executed(const AgentAction& action, const ActionResult& result) {
        if (!result.executed) return;
        // Taken before settling, so the settling time counts towards the gap before the next
        // action.
        lastActionTime = c.clock->now();
        if (action.benefitsFromSettle()) c.settler->settle(action);
    }

    // Order matters here: abort and done come first, then the repeat count, the skip of verified
    // work, the pause, and the gate directly before execution. Each path adds a result, and paths
    // that continue also set stepOutcome.
    StepEnd actionStep(const AgentAction& action) {
        const std::string preview = action.previewDescription();
        const std::string logged = loggedPreview(action);
        if (c.gate->isAborted() || stop.stop_requested()) {
            append(false, false, "aborted (kill-switch)");
            return StepEnd::endRun;
        }
        if (const auto* done = action.get<AgentAction::Done>()) {
            append(true, false, "done — " + done->reason);
            return StepEnd::endRun;
        }
        if (action.kind() != AgentAction::Kind::wait) {
            // Counted before the skip and the gate, so skipped and dry-run repeats add up too. If
            // noProgressRepeats were 3, the fourth identical action in a row would end the run. A
            // wait in between neither counts nor resets.
            repeatCount = lastAction && *lastAction == action ? repeatCount + 1 : 1;
            lastAction = action;
            if (repeatCount > noProgressRepeats) {
                const auto note =
                    fmt::format("no progress — repeated {} ×{} (target not responding)", preview, repeatCount);
                send(AgentStep::gated(preview, "no-progress stop"));
                append(false, false, note);
                Log::agent().info("no-progress stop: {} ×{}", logged, repeatCount);
                return StepEnd::endRun;
            }
        }
        // The skip leaves verifiedAction set and steps unchanged. Should the planner keep
        // proposing the same action, the repeat count above finally stops the run.
        if (verifiedAction && *verifiedAction == action) {
            send(AgentStep::gated(preview, "skip (already done)"));
            append(true, false, "already done (verified) — not repeated");
            Log::agent().info("dedup skip (verified already done): {}", logged);
            stepOutcome = feedback(preview, false, "already completed earlier; its effect is present", true);
            return StepEnd::nextAction;
        }
        waitInterval(action);
        const GateDecision decision = decide(action);
        send(AgentStep::gated(preview, decisionText(decision)));
        switch (decision.kind()) {
            case GateDecision::Kind::dryRun: {
                // A dry run counts as a step although nothing is executed, and the plan goes on.
                ++steps;
                auto note = "dry-run: " + decision.text();
                Log::agent().info("action: {} → {} ({})", logged, "no-op", agentLoggedNote(note, preview, logged));
                append(false, false, note);
                stepOutcome = feedback(preview, false, note);
                verifiedAction.reset();
                return StepEnd::nextAction;
            }
            case GateDecision::Kind::deny:
                // A refusal, like a declined confirmation below, ends the whole run and not just
                // this action.
                append(false, false, decision.text());
                Log::agent().info("denied: {} — {}", decision.text(), logged);
                return StepEnd::endRun;
            case GateDecision::Kind::needsConfirmation:
                if (!c.confirmer->confirm(decision.text())) {
                    append(false, false, "declined: " + preview);
                    Log::agent().info("user declined: {}", logged);
                    return StepEnd::endRun;
                }
                break;
            case GateDecision::Kind::allow: break;
        }

        // The callback lets the executor ask about an abort or stop request while the action is
        // under way.
        const ActionResult result = c.executor->execute(action, interrupted);
        ++steps;
        Log::agent().info("action: {} → {} ({})", logged, result.executed ? "executed" : "no-op",
                          Log::withoutTypedCharacters(result.note));
        results.push_back(result);
        // Nothing happened on screen, so there is nothing to verify; the planner learns of it
        // through the note.
        if (!result.executed) {
            stepOutcome = feedback(preview, false, result.note);
            verifiedAction.reset();
            return StepEnd::nextAction;
        }
        executed(action, result);
        auto verification = c.verifier->verify(action, true);
        int verifyRetries = 0;
        for (;;) {
            // No verification means the effect is unknown, neither confirmed nor failed: the
            // feedback carries no verdict and the plan continues.
            if (!verification) {
                stepOutcome = feedback(preview, true, result.note);
                verifiedAction.reset();
                return StepEnd::nextAction;
            }
            if (verification->confirmed) {
                send(AgentStep::verified(true, verification->state));
                stepOutcome = feedback(preview, true, result.note, true, verification->state);
                verifiedAction = action;
                return StepEnd::nextAction;
            }
            // The first attempt is not a retry: a maximumVerifyRetries of 2 would allow three
            // executions in all.
            bool again = verifyRetries < maximumVerifyRetries && !c.gate->isAborted();
            if (again) {
                ++verifyRetries;
                send(AgentStep::verified(false, fmt::format("{} — retry {}/{}", verification->state, verifyRetries,
                                                            maximumVerifyRetries)));
                waitInterval(action);
                // A retry passes the pause and the gate again, and the user is asked again where
                // needed. A denial or dry-run decision here leads to a new plan instead of ending
                // the run.
                const GateDecision retry = decide(action);
                send(AgentStep::gated(preview, decisionText(retry)));
                again = retry.kind() == GateDecision::Kind::allow ||
                        (retry.kind() == GateDecision::Kind::needsConfirmation && c.confirmer->confirm(retry.text()));
            }
            if (!again) {
                send(AgentStep::verified(false, verification->state));
                Log::agent().info("verify failed after {} retries → re-plan: {}", verifyRetries, logged);
                stepOutcome = feedback(preview, true, result.note, false, verification->state);
                verifiedAction.reset();
                // Later actions in the plan may rely on the missing effect, so they are dropped.
                return StepEnd::endRound;
            }
            const ActionResult retried = c.executor->execute(action, interrupted);
            ++steps;
            // Every attempt adds its own result and step. The verifier is asked again even if the
            // retry did not execute, as the first attempt may have taken effect by now.
            results.push_back(retried);
            executed(action, retried);
            verification = c.verifier->verify(action, true);
        }
    }

    // Ends early on an abort, a missing observation, a planner error that cannot be retried, an
    // empty plan, or an action that ends the run. Otherwise it stops silently once outerRounds is
    // used up.
    void rounds(const std::string& goal, const std::vector<WindowInfo>& context, int outerRounds) {
        for (int round = 0; round < outerRounds; ++round) {
            if (c.gate->isAborted()) {
                append(false, false, "aborted (kill-switch)");
                return;
            }
            const auto observation = c.observer->observe();
            if (!observation) {
                append(false, false, "no observation available");
                return;
            }
            send(AgentStep::observed(observation->pixelSize, static_cast<std::int64_t>(context.size())));
            auto plan = c.planner->plan(goal, *observation, context, outcome, stop);
            if (!plan) {
                const PlanFailure& failure = plan.error();
                if (failure.kind == PlanFailure::Kind::cancelled) {
                    append(false, false, "aborted (cancelled)");
                    return;
                }
                const std::string d = failure.text();
                // Only bad planner output is worth another try, since a fresh observation and the
                // feedback below can lead to a valid plan.
                const bool recoverable = failure.kind == PlanFailure::Kind::planning &&
                                         (failure.planning.kind == PlanningError::Kind::malformedToolOutput ||
                                          failure.planning.kind == PlanningError::Kind::coordinatesOutOfBounds);
                if (recoverable && plannerRetries < maximumPlannerRetries) {
                    ++plannerRetries;
                    send(AgentStep::plannerFailed(
                        fmt::format("{} — retry {}/{}", d, plannerRetries, maximumPlannerRetries)));
                    Log::agent().info("recoverable planner error (retry {}/{}) — re-observing", plannerRetries,
                                      maximumPlannerRetries);
                    outcome = feedback("planner: " + d, false,
                                       "the previous plan failed (" + d +
                                           ") — re-observe and choose a valid action with coordinates INSIDE the "
                                           "captured screen",
                                       false);
                    // A retry uses up a round: with outerRounds 3, two planner failures leave one
                    // round for acting.
                    continue;
                }
                send(AgentStep::plannerFailed(d));
                auto note = "planner error: " + d;
                if (recoverable) note += fmt::format(" (persistent after {} retries)", plannerRetries);
                append(false, false, std::move(note));
                return;
            }
            // Any successful plan restores the full allowance, so the limit applies to failures in
            // a row.
            plannerRetries = 0;
            std::vector<std::string> previews;
            for (const auto& action : *plan) previews.push_back(action.previewDescription());
            send(AgentStep::planned(std::move(previews)));
            // An empty plan ends the run without adding a result.
            if (plan->empty()) return;
            stepOutcome = outcome;
            for (const auto& action : *plan) {
                const StepEnd end = actionStep(action);
                if (end == StepEnd::endRun) return;
                if (end == StepEnd::endRound) break;
            }
            // Also reached after endRound, so the planner hears about the failed verification.
            // Only the last action tried is reported, not the whole plan.
            outcome = stepOutcome;
        }
    }
};

std::vector<ActionResult> ComputerUseAgent::run(const std::string& goal, const std::vector<WindowInfo>& context,
                                                int outerRounds, std::stop_token stop) {
    // Comes before the first round, which begins by asking the gate whether it is aborted.
    c_.gate->reset();
    // The goal is the user's words: private.
    Log::agent().info("agent run start: goal=<private> mode={}", enumName(c_.gate->mode()));
    c_.planner->beginGoal(goal);
    // Built in place, as its interrupted callback needs, and given c_ by reference.
    Run run{c_, std::move(stop)};
    run.rounds(goal, context, outerRounds);
    c_.planner->endGoal();
    Log::agent().info("agent run end: {} results, {} executed/attempted steps", run.results.size(), run.steps);
    run.send(AgentStep::finished(run.steps, static_cast<std::int64_t>(run.results.size())));
    // results is a member, not a local variable, so without the move the vector would be copied.
    return std::move(run.results);
}

}  // namespace quorlane
