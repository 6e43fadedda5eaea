/*
 * Runs DeliberatingPlanner over a scripted base planner and checks the chosen plan, the reported
 * steps and the number of requests. A script of plans goes through deliberate, which pairs the
 * planner with a MajorityVotePlanDecider and turns each step into a string; the table test then
 * compares all three results row by row. The cancellation test also drives the planner directly,
 * with a hook that requests a stop while a sample runs. The decider is tested on its own at the
 * end.
 */
#include <gtest/gtest.h>

#include <deque>

#include "agent/DeliberatingPlanner.hpp"
#include "agent/MajorityVotePlanDecider.hpp"

namespace quorlane {
namespace agent_DeliberatingPlannerTests {

using Plan = ActionPlanning::Plan;

// Answers one scripted plan per request and remembers what each request carried.
class SamplePlanner final : public ActionPlanning {
public:
    // Taken from the front, one entry per request; once it is empty, plan answers with an empty
    // action list and not with a failure.
    std::deque<Plan> script;
    // Gains one entry per request, even when no outcome was passed, so its size doubles as the
    // request count.
    std::vector<std::optional<OutcomeFeedback>> outcomes;
    // Runs inside a request, after the request has been counted and before its answer is taken, so
    // a test can act while a sample is under way.
    std::function<void()> onPlan;
    std::vector<std::string> calls;

    Plan plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
              std::stop_token stop) override {
        return plan(goal, observation, context, std::nullopt, stop);
    }
    Plan plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
              const std::optional<OutcomeFeedback>& outcome, std::stop_token) override {
        outcomes.push_back(outcome);
        if (onPlan) onPlan();
        if (script.empty()) return std::vector<AgentAction>{};
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
    void beginGoal(const std::string& goal) override { calls.push_back("begin " + goal); }
    void endGoal() override { calls.push_back("end"); }
    void idleSweep(const ModelLifecyclePolicy&, WallTime) override { calls.push_back("sweep"); }
};

const AgentAction clickA = AgentAction::click({10, 10}, MouseButton::left);
const AgentAction clickB = AgentAction::click({20, 20}, MouseButton::left);
const AgentAction clickC = AgentAction::click({30, 30}, MouseButton::left);
const AgentAction typeHi = AgentAction::typeText("hi", false);
const AgentAction finish = AgentAction::done("ok");
const PlanFailure garbage = PlanFailure::fromPlanning(PlanningError::malformedToolOutput("no JSON object"));
const PlanFailure serverDown = PlanFailure::other("HTTP status 503");

std::string proposed(std::int64_t i, const std::string& action) { return "proposed " + std::to_string(i) + " " + action; }
std::string decided(const std::string& action, std::int64_t from) {
    return "decided " + action + " from " + std::to_string(from);
}

struct Outcome {
    Plan plan;
    std::vector<std::string> reports;
    std::size_t calls;
};

// Runs one deliberation over the script and returns the plan, the reports in order and the number
// of base requests. The sample count is passed on as given, so zero and negative values reach the
// planner itself.
Outcome deliberate(std::int64_t samples, std::vector<Plan> script) {
    auto base = std::make_shared<SamplePlanner>();
    base->script.assign(script.begin(), script.end());
    std::vector<std::string> reports;
    DeliberatingPlanner planner(base, samples, std::make_shared<MajorityVotePlanDecider>(),
                                [&](const DeliberationStep& step) {
                                    // The from count covers the samples that answered, empty plans
                                    // included and failed ones left out: one failure and one plan
                                    // give "from 1".
                                    reports.push_back(step.kind == DeliberationStep::Kind::proposed
                                                          ? proposed(step.index, step.action)
                                                          : decided(step.action, step.from));
                                });
    const OutcomeFeedback previous{"wait 10ms", true, "waited", std::nullopt, std::nullopt};
    auto plan = planner.plan("goal", AgentObservation::testStub(), {}, previous, {});
    for (const auto& outcome : base->outcomes) EXPECT_EQ(outcome, previous);  // every sample hears of the last step
    return {std::move(plan), std::move(reports), base->outcomes.size()};
}

// Votes are counted on the first action only, and the answer is the earliest whole plan that
// starts with the winner. For B, A, A the count is B 1 and A 2, so the second sample's plan, A
// then finish, is returned and not the third's. With three different first actions each has one
// vote and the earliest sample wins.
TEST(DeliberatingPlanner, SamplesOneAfterAnotherAndTheMajorityOfFirstActionsWins) {
    const std::string a = clickA.previewDescription(), b = clickB.previewDescription(), c = clickC.previewDescription();
    struct Row {
        const char* what;
        std::int64_t samples;
        std::vector<Plan> script;
        Outcome expected;
    };
    const std::vector<Row> rows{
        {"A, B, A: the first sample's whole plan", 3,
         {std::vector{clickA, typeHi}, std::vector{clickB}, std::vector{clickA}},
         {std::vector{clickA, typeHi}, {proposed(0, a), proposed(1, b), proposed(2, a), decided(a, 3)}, 3}},
        {"three different first actions: the first", 3,
         {std::vector{clickC}, std::vector{clickB}, std::vector{clickA}},
         {std::vector{clickC}, {proposed(0, c), proposed(1, b), proposed(2, a), decided(c, 3)}, 3}},
        {"B, A, A: continuations share their first action's votes", 3,
         {std::vector{clickB}, std::vector{clickA, finish}, std::vector{clickA, typeHi}},
         {std::vector{clickA, finish}, {proposed(0, b), proposed(1, a), proposed(2, a), decided(a, 3)}, 3}},
        {"a failed sample is reported and skipped", 2, {std::unexpected(garbage), std::vector{clickB}},
         {std::vector{clickB}, {proposed(0, "(sample failed)"), proposed(1, b), decided(b, 1)}, 2}},
        {"empty plans do not vote but still count", 3,
         {std::vector<AgentAction>{}, std::vector{clickB}, std::vector<AgentAction>{}},
         {std::vector{clickB}, {proposed(0, "(none)"), proposed(1, b), proposed(2, "(none)"), decided(b, 3)}, 3}},
        {"only empty plans", 2, {std::vector<AgentAction>{}, std::vector<AgentAction>{}},
         {std::vector<AgentAction>{}, {proposed(0, "(none)"), proposed(1, "(none)"), decided("(none)", 2)}, 2}},
        {"every sample failed: the last failure", 2, {std::unexpected(garbage), std::unexpected(serverDown)},
         {std::unexpected(serverDown), {proposed(0, "(sample failed)"), proposed(1, "(sample failed)")}, 2}},
        {"one sample: the wrapped planner alone", 1, {std::unexpected(garbage)}, {std::unexpected(garbage), {}, 1}},
        {"zero samples count as one", 0, {std::vector{clickA}}, {std::vector{clickA}, {}, 1}},
        {"negative samples count as one", -3, {std::unexpected(serverDown)}, {std::unexpected(serverDown), {}, 1}},
    };
    // A failure is the answer only when no sample gave a plan. Sample counts of one or less make a
    // single request and report no steps, so the base planner's answer comes back as it is.
    for (const auto& row : rows) {
        const auto got = deliberate(row.samples, row.script);
        EXPECT_EQ(got.plan, row.expected.plan) << row.what;
        EXPECT_EQ(got.reports, row.expected.reports) << row.what;
        EXPECT_EQ(got.calls, row.expected.calls) << row.what;
    }
}

TEST(DeliberatingPlanner, ACancelledTaskEndsTheDeliberationAtOnce) {
    // A sample answering cancelled: nothing further is asked or reported.
    const auto cancelledSample = deliberate(3, {std::vector{clickA}, std::unexpected(PlanFailure::cancelled()),
                                                std::vector{clickA}});
    EXPECT_EQ(cancelledSample.plan, Plan(std::unexpected(PlanFailure::cancelled())));
    // A cancelled sample leaves no report, unlike any other failure here, which is reported as
    // failed and skipped.
    EXPECT_EQ(cancelledSample.reports, std::vector{proposed(0, clickA.previewDescription())});
    EXPECT_EQ(cancelledSample.calls, 2u);

    // A stop requested while a sample runs, by a planner that still answers: no further sample.
    auto base = std::make_shared<SamplePlanner>();
    std::stop_source stop;
    base->onPlan = [&] { stop.request_stop(); };
    base->script = {std::vector{clickA}, std::vector{clickA}};
    DeliberatingPlanner planner(base, 3, nullptr, nullptr);
    // The base planner still answers with a usable plan after the stop is set, so the cancelled
    // result shows that the token is checked after a sample as well.
    EXPECT_EQ(planner.plan("goal", AgentObservation::testStub(), {}, stop.get_token()),
              Plan(std::unexpected(PlanFailure::cancelled())));
    EXPECT_EQ(base->outcomes.size(), 1u);

    // The goal's lifecycle reaches the wrapped planner unchanged.
    planner.beginGoal("g");
    planner.idleSweep(ModelLifecyclePolicy{}, WallTime{});
    planner.endGoal();
    EXPECT_EQ(base->calls, (std::vector<std::string>{"begin g", "sweep", "end"}));
}

TEST(MajorityVotePlanDecider, AnswersASampledPlanEvenWithoutVotes) {
    const MajorityVotePlanDecider decider;
    EXPECT_EQ(decider.decide({}), std::vector<AgentAction>{});
    // The empty plan casts no vote, so the single vote for A decides.
    EXPECT_EQ(decider.decide({{}, {clickA}}), std::vector{clickA});
    // A has three votes against two for B, so B's earlier place does not help, and the first plan
    // starting with A is the answer.
    EXPECT_EQ(decider.decide({{clickB}, {clickA}, {clickA, finish}, {clickB, typeHi}, {clickA}}),
              std::vector{clickA});
}

}  // namespace agent_DeliberatingPlannerTests
using namespace agent_DeliberatingPlannerTests;
}  // namespace quorlane
