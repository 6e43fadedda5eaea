/*
 * Runs the whole agent loop against scripted collaborators and a manual clock. In each round the
 * agent observes the screen, asks the planner for actions, passes them through the gate and, where
 * asked, the user, executes them and verifies the effect, and what happened goes back to the
 * planner with the next request. The fixture builds a new agent for each run and collects steps,
 * sleeps and log lines. The tests then compare results, requests and events exactly, so the
 * wording of notes matters.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/ComputerUseAgent.hpp"
#include "support/agent/FakeActionPlanner.hpp"
#include "agent/FixedContracts.hpp"
#include "agent/GroundedPlanner.hpp"
#include "agent/RecordingActionExecutor.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace agent_ComputerUseAgentTests {

using Kind = GateDecision::Kind;

// Answers plan requests from a script, one entry per request; an empty list afterwards.
class ScriptedPlanner final : public ActionPlanning {
public:
    // Each entry is a list of actions or, through std::unexpected, a planning failure. One entry
    // is used up per request, not per action.
    std::deque<Plan> script;
    std::vector<std::optional<OutcomeFeedback>> outcomes;
    int begun = 0;
    int ended = 0;

    // Neither records nor consumes anything. A run that came in through this overload would get an
    // empty plan, and its feedback would go unseen.
    Plan plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&, std::stop_token) override {
        return std::vector<AgentAction>{};
    }
    Plan plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
              const std::optional<OutcomeFeedback>& outcome, std::stop_token) override {
        // Recorded before the script is looked at, so a request that finds the script empty is
        // counted as well. Tests rely on this when they expect one more outcome than there were
        // plans.
        outcomes.push_back(outcome);
        if (script.empty()) return std::vector<AgentAction>{};
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
    void beginGoal(const std::string&) override { ++begun; }
    void endGoal() override { ++ended; }
};

// Decides every action the same way, or by a function; the kill switch as the real gate's.
class ScriptedGate final : public SafetyGate {
public:
    std::function<GateDecision(const AgentAction&)> decide = [](const AgentAction&) { return GateDecision::allow(); };
    // Called after the context is stored and before the decision is made. Tests use it to pull the
    // kill switch or request a stop in the middle of an evaluation.
    std::function<void(const AgentAction&)> onEvaluate;
    std::int64_t interval = 0;
    bool aborted = false;
    std::vector<GateContext> contexts;

    ExecutionMode mode() const override { return ExecutionMode::autoExecuteBenign; }
    std::int64_t minInterActionMs() const override { return interval; }
    GateDecision evaluate(const AgentAction& action, const GateContext& context) override {
        contexts.push_back(context);
        if (onEvaluate) onEvaluate(action);
        return decide(action);
    }
    void abort(std::string_view) override { aborted = true; }
    bool isAborted() const override { return aborted; }
    // Clears the flag as a run begins, so one gate can serve several runs of a test even after an
    // abort.
    void reset() override { aborted = false; }
};

// Gives one of three answers: confirmed, not confirmed, or an empty optional for no verdict. No
// verdict is the default and causes no retry, so tests that do not care about verification run
// straight through.
class ScriptedVerifier final : public ActionVerifying {
public:
    std::function<std::optional<ActionVerification>(const AgentAction&)> answer = [](const AgentAction&) {
        return std::optional<ActionVerification>();
    };
    std::function<void()> onVerify;
    std::optional<ActionVerification> verify(const AgentAction& action, bool) override {
        if (onVerify) onVerify();
        return answer(action);
    }
};

// Returns at once and keeps the actions it was given, so a test can tell which ones the loop
// settled after.
class CountingSettler final : public StateSettling {
public:
    std::vector<AgentAction> settled;
    void settle(const AgentAction& action) override { settled.push_back(action); }
};

// The two clicks differ only in their point, which is enough for them to count as different
// actions when repeats are tracked.
const AgentAction clickA = AgentAction::click({10, 20}, MouseButton::left);
const AgentAction clickB = AgentAction::click({30, 40}, MouseButton::left);
const AgentAction typing = AgentAction::typeText("hello", false);

// The two flags are easily swapped: success comes first, then whether input was really sent. A
// finished goal is (true, false) and an interrupted wait is (false, true).
ActionResult result(bool success, bool executed, std::string note) { return ActionResult{success, executed, std::move(note)}; }
// The note must equal the one RecordingActionExecutor returns, because results are compared as a
// whole.
ActionResult recorded() { return result(true, true, "recorded (fake)"); }

// Collaborators are held by shared pointer so that a test can still inspect them after the run and
// swap them between runs. GoogleTest builds a new fixture for each test, but within one test
// steps, sleeps and log lines pile up over all runs.
struct ComputerUseAgentRun : testing::Test {
    std::shared_ptr<ScriptedPlanner> planner = std::make_shared<ScriptedPlanner>();
    std::shared_ptr<RecordingActionExecutor> executor = std::make_shared<RecordingActionExecutor>();
    std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>();
    std::shared_ptr<ScreenObserving> observer = std::make_shared<FixedScreenObserver>(AgentObservation::testStub());
    bool confirmAnswer = true;
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::shared_ptr<CountingSettler> settler = std::make_shared<CountingSettler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<std::string> steps;
    std::vector<std::chrono::nanoseconds> sleeps;
    test::LogCapture log;
    std::shared_ptr<ActionPlanning> otherPlanner;    // used instead of the scripted one when set
    std::shared_ptr<ActionExecuting> otherExecutor;  // used instead of the recording one when set

    // Reads the fixture's members at the moment of the call, so changes must be made before it.
    // The agent lives only for this call, and repeat counts or verified actions are not carried
    // into the next run.
    std::vector<ActionResult> run(int rounds, std::stop_token stop = {}) {
        ComputerUseAgent agent({otherPlanner ? otherPlanner : planner,
                                otherExecutor ? otherExecutor : std::shared_ptr<ActionExecuting>(executor), gate, observer, std::make_shared<FixedFrontmostApp>("org.example.app"),
                                std::make_shared<FixedConfirmer>(confirmAnswer), verifier, settler, clock,
                                [this](const AgentStep& step) { steps.push_back(step.description()); },
                                [this](std::chrono::nanoseconds d, std::stop_token) {
                                    // Advances the manual clock by the requested time instead of
                                    // sleeping. The agent then sees the interval as elapsed while
                                    // the test takes no real time.
                                    sleeps.push_back(d);
                                    clock->advance(d);
                                }});
        // The two blank windows are the 2 in the "observed" event, and the goal text is what must
        // not appear in the log.
        return agent.run("open the report", {WindowInfo{}, WindowInfo{}}, rounds, stop);
    }
};

TEST_F(ComputerUseAgentRun, ActionsGoThroughGateExecutionAndFinish) {
    struct Row {
        const char* what;
        std::vector<AgentAction> plan;
        std::function<GateDecision(const AgentAction&)> decide;
        bool confirm;
        std::vector<ActionResult> results;
        std::size_t executed;
    };
    const auto allow = [](const AgentAction&) { return GateDecision::allow(); };
    // Each row is one plan with one gate behaviour. A declined action drops the rest, so the click
    // after it leaves no result, whereas a dry run goes on and reports both clicks. The last
    // number counts what reached the executor: a "done" does not, so the first row has two results
    // but one execution.
    const std::vector<Row> rows{
        {"a plan that finishes", {clickA, AgentAction::done("opened")}, allow, true,
         {recorded(), result(true, false, "done — opened")}, 1},
        {"refused by the gate", {clickA, typing},
         [](const AgentAction& a) {
             return a.kind() == AgentAction::Kind::typeText ? GateDecision::deny("typing is not allowed")
                                                             : GateDecision::allow();
         },
         true, {recorded(), result(false, false, "typing is not allowed")}, 1},
        {"confirmed by the user", {typing, AgentAction::done("typed")},
         [](const AgentAction&) { return GateDecision::needsConfirmation("Type \"hello\"?"); }, true,
         {recorded(), result(true, false, "done — typed")}, 1},
        {"declined by the user", {typing, clickA},
         [](const AgentAction&) { return GateDecision::needsConfirmation("Type \"hello\"?"); }, false,
         {result(false, false, "declined: " + typing.previewDescription())}, 0},
        {"dry run", {clickA, clickA}, [](const AgentAction&) { return GateDecision::dryRun("would click"); }, true,
         {result(false, false, "dry-run: would click"), result(false, false, "dry-run: would click")}, 0},
    };
    for (const auto& row : rows) {
        planner = std::make_shared<ScriptedPlanner>();
        planner->script.push_back(row.plan);
        executor = std::make_shared<RecordingActionExecutor>();
        gate->decide = row.decide;
        confirmAnswer = row.confirm;
        // Three rounds are more than one plan needs. If the loop asks again it gets an empty plan,
        // which adds no result.
        EXPECT_EQ(run(3), row.results) << row.what;
        EXPECT_EQ(executor->recorded().size(), row.executed) << row.what;
        // Begin and end must pair up once per run, also when the run stops through a refusal or a
        // declined action.
        EXPECT_EQ(planner->begun, 1) << row.what;
        EXPECT_EQ(planner->ended, 1) << row.what;
    }
}

TEST_F(ComputerUseAgentRun, EventsOfAFinishedRun) {
    planner->script.push_back(std::vector{clickA, AgentAction::done("ok")});
    verifier->answer = [](const AgentAction&) { return ActionVerification{true, "button pressed"}; };
    run(2);
    // Fixes both the order and the text of the events. The "done" is listed in the plan but has no
    // gated or verified event of its own, since it ends the run without being an action on the
    // screen.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "observed(1000x1000, 2)",
                         "planned([" + clickA.previewDescription() + "; done — ok])",
                         "gated(" + clickA.previewDescription() + ", allow)",
                         "verified(true, button pressed)",
                         "finished(1, 2)",
                     }));
    // Settling happens for the click and not for the "done". The gate likewise saw just one
    // action.
    EXPECT_EQ(settler->settled, std::vector{clickA});
    ASSERT_EQ(gate->contexts.size(), 1u);
    EXPECT_EQ(gate->contexts[0].frontmostBundleID, "org.example.app");
    // The goal is the user's words and stays out of the log.
    EXPECT_EQ(log.messages("agent").front(), "agent run start: goal=<private> mode=autoExecuteBenign");
}

TEST_F(ComputerUseAgentRun, AModelAnsweringGarbageIsRetriedTwiceThenReported) {
    const auto garbage = PlanFailure::fromPlanning(PlanningError::malformedToolOutput("no JSON object"));
    // Three bad answers make up the first try and its two retries. The five rounds leave room to
    // spare, so it is the retry limit that ends the run.
    for (int i = 0; i < 3; ++i) planner->script.push_back(std::unexpected(garbage));
    const auto results = run(5);
    EXPECT_EQ(results, std::vector{result(false, false,
                                          "planner error: malformedToolOutput(\"no JSON object\") (persistent after 2 "
                                          "retries)")});
    // The first request has no feedback yet. The retries carry the error as if it were an
    // unverified action, which lets the model see what was wrong with its last answer.
    ASSERT_EQ(planner->outcomes.size(), 3u);
    EXPECT_FALSE(planner->outcomes[0]);
    ASSERT_TRUE(planner->outcomes[1]);
    EXPECT_EQ(planner->outcomes[1]->actionPreview, "planner: malformedToolOutput(\"no JSON object\")");
    EXPECT_EQ(planner->outcomes[1]->verified, false);
    EXPECT_EQ(steps[1], "plannerFailed(malformedToolOutput(\"no JSON object\") — retry 1/2)");

    // Each retry uses a round: with two rounds the second error ends the run without a result.
    planner = std::make_shared<ScriptedPlanner>();
    for (int i = 0; i < 3; ++i) planner->script.push_back(std::unexpected(garbage));
    EXPECT_TRUE(run(2).empty());

    // A refusal, a cancellation and any other failure end the run at once.
    const std::vector<std::pair<PlanFailure, std::string>> fatal{
        {PlanFailure::fromPlanning(PlanningError::refused("no")), "planner error: refused(\"no\")"},
        {PlanFailure::cancelled(), "aborted (cancelled)"},
        {PlanFailure::other("HTTP 500"), "planner error: HTTP 500"},
    };
    // One failure is scripted and five rounds are allowed. The single result without the
    // "persistent after" suffix shows that none of these was retried. Only the cancellation is
    // worded as an abort.
    for (const auto& [failure, note] : fatal) {
        planner = std::make_shared<ScriptedPlanner>();
        planner->script.push_back(std::unexpected(failure));
        EXPECT_EQ(run(5), std::vector{result(false, false, note)}) << note;
    }
}

TEST_F(ComputerUseAgentRun, TheKillSwitchStopsBeforeTheNextActionAndGivesUpAVerification) {
    // Pulled while the first action is evaluated: it still runs, the second never does.
    planner->script.push_back(std::vector{clickA, clickB});
    // The switch is pulled inside evaluate(), which still answers allow. The loop checks the
    // switch before an action is evaluated, so clickA goes on to run and clickB is the first to be
    // stopped.
    gate->onEvaluate = [this](const AgentAction&) { gate->abort("user"); };
    EXPECT_EQ(run(3), (std::vector{recorded(), result(false, false, "aborted (kill-switch)")}));
    EXPECT_EQ(executor->recorded(), std::vector{clickA});

    // Pulled while an action is verified: the unconfirmed verification gives up at once.
    gate->onEvaluate = nullptr;
    planner = std::make_shared<ScriptedPlanner>();
    planner->script.push_back(std::vector{clickA, clickB});
    verifier->answer = [](const AgentAction&) { return ActionVerification{false, "nothing changed"}; };
    verifier->onVerify = [this] { gate->abort("user"); };
    // With a single round there is no new plan after the failed verification, so no further result
    // follows, not even one for the abort. clickB is dropped with the rest of its plan.
    EXPECT_EQ(run(1), std::vector{recorded()});
    const auto messages = log.messages("agent");
    // Zero retries in the message is the proof. Without the abort the same verdict would lead to
    // three retries, as the next test shows.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "verify failed after 0 retries → re-plan: " + clickA.previewDescription()),
              messages.end());

    // A cancelled task stops before its next action.
    verifier->onVerify = nullptr;
    verifier->answer = [](const AgentAction&) { return std::optional<ActionVerification>(); };
    std::stop_source source;
    planner = std::make_shared<ScriptedPlanner>();
    planner->script.push_back(std::vector{clickA, clickB});
    gate->onEvaluate = [&](const AgentAction&) { source.request_stop(); };
    // A stop between actions gets the same note as the kill switch. A cancellation reported by the
    // planner is worded differently, as "aborted (cancelled)".
    EXPECT_EQ(run(3, source.get_token()), (std::vector{recorded(), result(false, false, "aborted (kill-switch)")}));
}

TEST_F(ComputerUseAgentRun, AnUnconfirmedEffectIsRetriedThreeTimesThenReplanned) {
    planner->script.push_back(std::vector{clickA, clickB});
    planner->script.push_back(std::vector{AgentAction::done("gave up")});
    verifier->answer = [](const AgentAction&) { return ActionVerification{false, "menu closed"}; };
    const auto results = run(3);
    // One try and three retries give four recorded clicks. The retries happen within the first
    // round, and the second round's plan then ends the run.
    EXPECT_EQ(results, (std::vector{recorded(), recorded(), recorded(), recorded(), result(true, false, "done — gave up")}));
    EXPECT_EQ(executor->recorded(), std::vector(4, clickA));  // the rest of the plan was dropped
    std::vector<std::string> verified;
    for (const auto& s : steps)
        if (s.starts_with("verified")) verified.push_back(s);
    EXPECT_EQ(verified, (std::vector<std::string>{"verified(false, menu closed — retry 1/3)",
                                                  "verified(false, menu closed — retry 2/3)",
                                                  "verified(false, menu closed — retry 3/3)",
                                                  "verified(false, menu closed)"}));
    ASSERT_TRUE(planner->outcomes.back());
    // The feedback describes the last try: it was executed, but its effect was not confirmed. The
    // verifier's detail, "menu closed", is handed on as the target text.
    EXPECT_EQ(*planner->outcomes.back(),
              (OutcomeFeedback{clickA.previewDescription(), true, "recorded (fake)", false, "menu closed"}));
}

TEST_F(ComputerUseAgentRun, RepeatsStopTheRunAndVerifiedActionsAreNotRepeated) {
    // The same click proposed a fourth time: no progress. A wait in between changes nothing.
    planner->script.push_back(std::vector{clickA, clickA, AgentAction::wait(10), clickA, clickA, clickB});
    const auto results = run(1);
    // The count runs 1, 2, then the wait, then 3, and the fourth click is replaced by the stop.
    // The wait does not reset the count, and clickB is never reached.
    ASSERT_EQ(results.size(), 5u);  // three clicks, the wait, the stop
    EXPECT_EQ(results.back(),
              result(false, false, "no progress — repeated " + clickA.previewDescription() + " ×4 (target not responding)"));

    // An action whose effect was verified is skipped, and the planner hears so.
    planner = std::make_shared<ScriptedPlanner>();
    planner->script.push_back(std::vector{clickA});
    planner->script.push_back(std::vector{clickA});
    verifier->answer = [](const AgentAction&) { return ActionVerification{true, "open"}; };
    // The skipped click counts as a success that was not executed. The verdict is remembered
    // across plans, because the second click came from a new request.
    EXPECT_EQ(run(3), (std::vector{recorded(), result(true, false, "already done (verified) — not repeated")}));
    // Two plans are scripted, and the third request finds the script empty and ends the run. That
    // last request is the one that carries the feedback about the skipped click.
    ASSERT_EQ(planner->outcomes.size(), 3u);
    EXPECT_EQ(planner->outcomes[2]->note, "already completed earlier; its effect is present");
}

// The manual clock moves only when the agent sleeps, so no time passes between the clicks by
// itself. The full 250 ms is therefore still owed before clickB, giving one sleep of 250,000,000
// ns.
TEST_F(ComputerUseAgentRun, ActionsKeepTheGatesIntervalOnTheAgentsClock) {
    gate->interval = 250;
    planner->script.push_back(std::vector{clickA, AgentAction::wait(5), clickB});
    run(1);
    // The interval is kept before the second click only; a wait never waits for it.
    EXPECT_EQ(sleeps, std::vector{std::chrono::nanoseconds(250'000'000)});
    // The wait reaches the executor like the clicks do, but the recording executor merely stores
    // it and takes no time.
    EXPECT_EQ(executor->recorded().size(), 3u);
}

TEST_F(ComputerUseAgentRun, EdgesOfARun) {
    // No rounds: nothing observed, only the end.
    EXPECT_TRUE(run(0).empty());
    EXPECT_EQ(steps, std::vector<std::string>{"finished(0, 0)"});
    EXPECT_EQ(planner->begun, 1);
    EXPECT_EQ(planner->ended, 1);
    // A kill switch pulled before the run is reset by it.
    gate->aborted = true;
    planner->script.push_back(std::vector{AgentAction::done("ok")});
    EXPECT_EQ(run(1), std::vector{result(true, false, "done — ok")});
    // No observation.
    observer = std::make_shared<FixedScreenObserver>(std::nullopt);
    // An observer with nothing to show ends the run with a failed result before the planner is
    // needed.
    EXPECT_EQ(run(1), std::vector{result(false, false, "no observation available")});
}

// The grounded planner drives the loop like any planner: a typed intent becomes a click and typing
// at the located point, the next round's "done" ends the run, and a stop while the typer thinks
// ends it as a cancellation rather than as "no step".
TEST_F(ComputerUseAgentRun, TheGroundedPlannerIsALoopPlanner) {
    // Returns one intent per call and no intent once the script is empty. The onType hook runs
    // first, so a stop can arrive while an answer is still on its way.
    struct Typer final : ActionTyping {
        std::deque<std::optional<GroundedIntent>> script;
        std::function<void()> onType;
        std::optional<GroundedIntent> typeIntent(const std::string&, const AgentObservation&,
                                                 const std::vector<WindowInfo>&, std::stop_token) override {
            if (onType) onType();
            if (script.empty()) return std::nullopt;
            auto next = script.front();
            script.pop_front();
            return next;
        }
    };
    struct Locator final : RegionLocating {
        std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation&, const LocateBudget&,
                                           std::stop_token) override {
            // Knows a single target by its exact name. Any other name is not found, which the
            // second run uses with "Submit".
            if (target != "Name field") return std::nullopt;
            return LocatedPoint{{120, 80}, 0.9};
        }
    };
    using K = GroundedIntent::Kind;
    const auto typer = std::make_shared<Typer>();
    typer->script = {GroundedIntent{K::type, "Name field", std::string("Ada")},
                     GroundedIntent{K::done, "", std::nullopt, std::string("name entered")}};
    otherPlanner = std::make_shared<GroundedPlanner>(typer, std::make_shared<Locator>(), LocateBudget{});
    // One typed intent yields two recorded actions, since the field must be clicked before the
    // text can go into it. The planner then turns the "done" intent of the next round into the
    // third result.
    EXPECT_EQ(run(3), (std::vector{recorded(), recorded(), result(true, false, "done — name entered")}));
    EXPECT_EQ(executor->recorded(),
              (std::vector{AgentAction::click({120, 80}, MouseButton::left), AgentAction::typeText("Ada", false)}));

    // A target it cannot find ends the run with its name.
    executor = std::make_shared<RecordingActionExecutor>();
    typer->script = {GroundedIntent{K::click, "Submit"}};
    // An unknown target comes back as a "done" with an explanation, so the loop marks it as a
    // success although nothing was clicked.
    EXPECT_EQ(run(3), std::vector{result(true, false, "done — target not found: Submit")});

    std::stop_source source;
    typer->script = {GroundedIntent{K::click, "Name field"}};
    typer->onType = [&] { source.request_stop(); };
    // The typer still delivers a usable intent after the stop. The planner has to notice the stop
    // itself and report a cancellation, or the click would go ahead.
    EXPECT_EQ(run(3, source.get_token()), std::vector{result(false, false, "aborted (cancelled)")});
    // The executor was replaced before the second run, so this covers both later runs: neither
    // sent any input.
    EXPECT_TRUE(executor->recorded().empty());
}

// A wait or a held key in progress hears the kill switch and the task's stop at once.
TEST_F(ComputerUseAgentRun, AnActionInProgressHearsTheKillSwitchAndTheStop) {
    // Samples the interrupt callback before and after the event under test. The overload without
    // the callback has a note of its own, so a loop that called it would fail the comparison of
    // results. A real executor would poll the callback during its wait.
    struct Probe final : ActionExecuting {
        std::function<void()> during;
        std::vector<bool> heard;
        ActionResult execute(const AgentAction&) override { return ActionResult{true, true, "not asked"}; }
        ActionResult execute(const AgentAction&, const Interrupted& interrupted) override {
            heard.push_back(interrupted());
            during();
            heard.push_back(interrupted());
            return ActionResult{false, true, "wait ended early (stopped)"};
        }
    };
    const auto probe = std::make_shared<Probe>();
    otherExecutor = probe;
    probe->during = [this] { gate->abort("user"); };
    planner->script.push_back(std::vector{AgentAction::wait(60'000), clickA});
    // The interrupted wait keeps its own result, which says it was executed but did not succeed.
    // The abort is then reported for the click that was next.
    EXPECT_EQ(run(1), (std::vector{result(false, true, "wait ended early (stopped)"),
                                   result(false, false, "aborted (kill-switch)")}));
    EXPECT_EQ(probe->heard, (std::vector{false, true}));

    std::stop_source source;
    probe->heard.clear();
    probe->during = [&] { source.request_stop(); };
    // The same gate is used again although it was aborted above. The first sample can only be
    // false because the new run resets it, so the later true comes from the stop token alone.
    planner->script.push_back(std::vector{AgentAction::holdKey(KeyCode{0}, 60'000)});
    run(1, source.get_token());
    EXPECT_EQ(probe->heard, (std::vector{false, true}));
}

TEST_F(ComputerUseAgentRun, TypedTextIsPrivateInTheLog) {
    const AgentAction secret = AgentAction::typeText("hunter2 swordfish", true);
    // Each decision takes a different path to the log: executed but unverified, dry run, refused
    // and declined. The dry run reason contains the full preview on purpose, so masking only the
    // action and not the gate's reason would still leak the text.
    const auto decisions = std::vector<std::function<GateDecision(const AgentAction&)>>{
        [](const AgentAction&) { return GateDecision::allow(); },
        [](const AgentAction& a) { return GateDecision::dryRun(a.previewDescription()); },
        [](const AgentAction&) { return GateDecision::deny("typing is not allowed"); },
        [](const AgentAction&) { return GateDecision::needsConfirmation("Allow typing?"); },
    };
    for (const auto& decide : decisions) {
        planner = std::make_shared<ScriptedPlanner>();
        planner->script.push_back(std::vector{secret, secret, secret, secret});
        gate->decide = decide;
        confirmAnswer = false;
        verifier->answer = [](const AgentAction&) { return ActionVerification{false, "field empty"}; };
        run(1);
    }
    // Holds the log lines of all four runs together, so one search covers each path.
    const std::string all = log.all();
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    // The mask replaces only the words. The trailing return key stays visible, which keeps the log
    // useful for following what the agent did.
    EXPECT_NE(all.find("action: type \"<private>\" then ⏎ → executed"), std::string::npos) << all;
    EXPECT_NE(all.find("no-op (dry-run: type \"<private>\" then ⏎)"), std::string::npos) << all;
    // Progress events and the planner's feedback still name what was typed.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "gated(" + secret.previewDescription() + ", allow)"), steps.end());
    // Other actions are logged as they are.
    EXPECT_EQ(ComputerUseAgent::loggedPreview(clickA), clickA.previewDescription());
    EXPECT_EQ(ComputerUseAgent::loggedPreview(AgentAction::typeText("x", false)), "type \"<private>\"");
}

TEST(FixedContracts, AnswerFromWhatTheyStore) {
    FakeActionPlanner planner({clickA, clickB});
    const auto observation = AgentObservation::testStub();
    EXPECT_EQ(planner.plan("g", observation, {}, std::nullopt, {}).value(), (std::vector{clickA, clickB}));
    planner.endGoal();
    planner.beginGoal("again");
    // The list is handed out once. Neither ending the goal nor beginning another refills it, so
    // the later request gets an empty plan.
    EXPECT_TRUE(planner.plan("g", observation, {}, {}).value().empty());

    RecordingActionExecutor executor;
    EXPECT_EQ(executor.execute(AgentAction::wait(10)), recorded());
    executor.execute(AgentAction::wait(10));
    // Equal actions are kept as separate entries. The loop tests depend on this when they count
    // retries by the number of recorded clicks.
    EXPECT_EQ(executor.recorded(), std::vector(2, AgentAction::wait(10)));

    EXPECT_FALSE(FixedConfirmer(false).confirm("Scroll down?"));
    EXPECT_EQ(FixedScreenObserver(observation).observe()->pixelSize, (Size{1000, 1000}));
    EXPECT_FALSE(FixedScreenObserver(std::nullopt).observe());
    // Gives no verdict at all, which is different from a negative one: a negative verdict would
    // set off the retries.
    EXPECT_FALSE(NoActionVerification().verify(clickA, true));
}

}  // namespace agent_ComputerUseAgentTests
using namespace agent_ComputerUseAgentTests;
}  // namespace quorlane
