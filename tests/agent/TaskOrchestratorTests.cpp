/*
 * Checks how a run's last action note is turned into a verdict, and how the orchestrator uses such
 * verdicts to move through candidate windows. A stub locator supplies the windows and a stub actor
 * replays one scripted note per pass, so the tests control when a run stops. Events are recorded
 * in order, which pins the sequence as well as the outcome.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/TaskOrchestrator.hpp"

namespace quorlane {
namespace agent_TaskOrchestratorTests {

TEST(TaskVerdict, ClassifiesByTheLastNote) {
    // The earlier result carries a different note, so a classifier that read the first entry would
    // fail the rows.
    const auto of = [](std::string note) { return std::vector{ActionResult{true, true, "first"}, ActionResult{false, false, note}}; };
    struct Row {
        std::string note;
        TaskVerdict::Kind kind;
    };
    // Opening with "done" is not enough: "IMPOSSIBLE" later in the note, matched regardless of
    // case, turns it into a rejection, and "not visible" or "need" into needsMore. An abort and a
    // dry run also count as needsMore, not as rejections.
    const std::vector<Row> rows{
        {"done — opened the report", TaskVerdict::Kind::accepted},
        {"already done (verified) — not repeated", TaskVerdict::Kind::accepted},
        {"Done — it is IMPOSSIBLE here", TaskVerdict::Kind::rejected},
        {"done — the login field is not visible", TaskVerdict::Kind::needsMore},
        {"done — need another window", TaskVerdict::Kind::needsMore},
        {"planner error: refused(\"no\")", TaskVerdict::Kind::rejected},
        {"no observation available", TaskVerdict::Kind::rejected},
        {"declined: left click @ (1, 2)", TaskVerdict::Kind::rejected},
        {"aborted (kill-switch)", TaskVerdict::Kind::needsMore},
        {"dry-run: would click", TaskVerdict::Kind::needsMore},
    };
    for (const auto& row : rows) {
        const auto verdict = TaskVerdict::classify(of(row.note));
        EXPECT_EQ(verdict.kind, row.kind) << row.note;
        EXPECT_EQ(verdict.note, row.note);
    }
    EXPECT_EQ(TaskVerdict::classify({}), TaskVerdict::needsMore("no actions were taken"));
}

// Honours the limit as a locator must, and the minimum keeps the end iterator inside the list when
// fewer windows exist.
struct ListLocator final : WindowLocating {
    std::vector<LocatedWindow> windows;
    std::vector<LocatedWindow> locateWindows(const std::string&, int limit) override {
        return {windows.begin(), windows.begin() + std::min<std::size_t>(windows.size(), std::size_t(limit))};
    }
};

// The note is chosen by how many targets have been recorded, so targets must be cleared whenever
// lastNotes is replaced. A pass beyond the script throws from at() instead of passing unnoticed.
struct ScriptedActor final : WindowActing {
    std::vector<std::string> lastNotes;
    std::vector<std::uint32_t> targets;
    std::vector<ActionResult> act(const std::string&, const LocatedWindow& target,
                                  const std::function<void(const AgentStep&)>& onStep) override {
        targets.push_back(target.window.windowID);
        // Exactly one step is reported per pass, which accounts for the single step event after
        // each acting event.
        onStep(AgentStep::finished(1, 1));
        return {ActionResult{false, false, lastNotes.at(targets.size() - 1)}};
    }
};

LocatedWindow candidate(std::uint32_t id) {
    LocatedWindow w;
    w.window.windowID = id;
    return w;
}

TEST(TaskOrchestrator, TriesCandidatesInOrderUntilAVerdict) {
    auto locator = std::make_shared<ListLocator>();
    auto actor = std::make_shared<ScriptedActor>();
    std::vector<OrchestrationEvent::Kind> events;
    const auto record = [&](const OrchestrationEvent& e) { events.push_back(e.kind); };

    TaskOrchestrator none(locator, actor, 3, 5);
    // With no windows the run ends after zero passes. The script is still empty here, so any call
    // to the actor would throw.
    EXPECT_EQ(none.run("g", record), (TaskResult{TaskVerdict::noTarget(), std::nullopt, {}, 0}));
    using K = OrchestrationEvent::Kind;
    EXPECT_EQ(events, (std::vector{K::locating, K::located, K::noTarget, K::verdict}));

    locator->windows = {candidate(1), candidate(2), candidate(3)};
    // The second note is accepted, so the third window is not tried and "never" is not read.
    actor->lastNotes = {"not found yet", "done — saved", "never"};
    events.clear();
    const auto result = TaskOrchestrator(locator, actor, 3, 5).run("g", record);
    EXPECT_EQ(result.verdict, TaskVerdict::accepted("done — saved"));
    EXPECT_EQ(result.passes, 2);
    EXPECT_EQ(result.target, candidate(2));
    // Two passes returned one result each, yet the transcript holds one: it covers the last pass
    // only.
    EXPECT_EQ(result.transcript.size(), 1u);
    // Locating happens once, while focusing, acting and step repeat for each window tried; the
    // verdict event comes only at the end.
    EXPECT_EQ(events, (std::vector{K::locating, K::located, K::focusing, K::acting, K::step, K::focusing, K::acting,
                                   K::step, K::verdict}));

    // At most maxPasses passes (a maximum of 0 counts as 1).
    actor->targets.clear();
    actor->lastNotes = {"still looking", "still looking"};
    // The actor still reports its step, so run has to tolerate a null event callback.
    const auto limited = TaskOrchestrator(locator, actor, 0, 5).run("g", nullptr);
    EXPECT_EQ(limited.passes, 1);
    EXPECT_EQ(limited.verdict.kind, TaskVerdict::Kind::needsMore);
}

}  // namespace agent_TaskOrchestratorTests
using namespace agent_TaskOrchestratorTests;
}  // namespace quorlane
