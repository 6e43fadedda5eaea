#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/ActionExecuting.hpp"
#include "agent/ActionPlanning.hpp"
#include "agent/ActionResult.hpp"
#include "agent/ActionVerifying.hpp"
#include "agent/AgentStep.hpp"
#include "agent/ConfirmationProviding.hpp"
#include "agent/FrontmostAppProviding.hpp"
#include "agent/SafetyGate.hpp"
#include "agent/ScreenObserving.hpp"
#include "agent/StateSettling.hpp"
#include "base/Clock.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// Carries out one goal on the screen, round by round: observe once, ask the planner for a plan,
// then take each action through the kill switch, the no-progress and duplicate checks, the
// interval between actions, the safety gate, the user's confirmation, execution, settling and
// verification (with up to three retries). Owns no screen, model or input machinery: it drives
// its collaborators one call at a time. A run never throws; every failure ends as a result.
class ComputerUseAgent {
public:
    // Sleeps for the interval between actions; returns early when the token is stopped.
    using Sleep = std::function<void(std::chrono::nanoseconds, std::stop_token)>;

    struct Collaborators {
        std::shared_ptr<ActionPlanning> planner;
        std::shared_ptr<ActionExecuting> executor;
        std::shared_ptr<SafetyGate> gate;
        std::shared_ptr<ScreenObserving> observer;
        std::shared_ptr<FrontmostAppProviding> frontmost;
        std::shared_ptr<ConfirmationProviding> confirmer;
        std::shared_ptr<ActionVerifying> verifier;
        std::shared_ptr<StateSettling> settler;
        std::shared_ptr<const Clock> clock;
        // Called on the running thread, which waits for it.
        std::function<void(const AgentStep&)> onStep;
        // None: a real sleep on the stop token.
        Sleep sleep;
    };

    explicit ComputerUseAgent(Collaborators collaborators);

    // At most `outerRounds` rounds; `context` goes unchanged to every plan request. The stop
    // token cancels the task: seen before each action and by the planner.
    std::vector<ActionResult> run(const std::string& goal, const std::vector<WindowInfo>& context, int outerRounds,
                                  std::stop_token stop = {});

    // The decision as progress events and notes show it: "dry-run (…)", "needs-confirmation",
    // "deny (…)", "allow".
    static std::string decisionText(const GateDecision& decision);
    // The action's preview as log lines show it: typed text is written as "<private>".
    static std::string loggedPreview(const AgentAction& action);

    static constexpr int maximumPlannerRetries = 2;
    static constexpr int maximumVerifyRetries = 3;
    static constexpr int noProgressRepeats = 3;

private:
    struct Run;
    const Collaborators c_;
};

}  // namespace quorlane
