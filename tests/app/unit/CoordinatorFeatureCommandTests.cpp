/*
 * Drives a coordinator wired to the fakes and checks its feature commands: window search,
 * cancelling dictation, agent goals and the screen inventory. A test obtains a coordinator from
 * the harness, issues a command, then answers the callbacks a fake has stored, or finds them
 * answered already where the fake replies at once. Steps that are posted take effect only after
 * mainThread->drain(), and delayed ones need the clock advanced before that drain. User-facing
 * texts are compared literally, so rewording one in the coordinator means changing it here too.
 */
#include <gtest/gtest.h>

#include "CoordinatorHarness.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace app_unit_CoordinatorFeatureCommandTests {

using Event = AppStateMachine::Event;
using test::CoordinatorHarness;

using FeatureCommandTest = CoordinatorHarness;

// The items are default-constructed, since the tests look only at how many there are. A size of 0
// gives a snapshot that exists but is empty, which is a different case from a null one.
ScreenInventorySnapshot snapshotWith(std::size_t items) {
    ScreenInventorySnapshot snapshot;
    snapshot.profileID = "ui";
    snapshot.items.resize(items);
    return snapshot;
}

TEST_F(FeatureCommandTest, WindowSearchExplainsWhyItCannotRun) {
    registerAgent = false;
    auto coordinator = make();
    EXPECT_EQ(coordinator->windowSearchUnavailableReason(), "Window search is disabled in Settings.");
    // The permissions are not granted yet, but a feature that is switched off must not report them
    // as lacking.
    EXPECT_TRUE(coordinator->windowSearchMissingPermissions().empty());

    Configuration c;
    c.windowSearch.enabled = true;
    coordinator->send(Event::configChanged(c));
    mainThread->drain();
    EXPECT_EQ(coordinator->windowSearchUnavailableReason(),
              "Window search is waiting for permission: accessibility, screenRecording.");
    EXPECT_EQ(coordinator->windowSearchMissingPermissions(),
              (PermissionSet{Permission::accessibility, Permission::screenRecording}));

    grantAll();
    coordinator->send(Event::tick(true));
    // There is no drain after the tick, so the reason has to be gone as soon as send returns.
    EXPECT_EQ(coordinator->windowSearchUnavailableReason(), std::nullopt);
}

TEST_F(FeatureCommandTest, WindowSearchThatIsNotBuiltOrNotStartedSaysSo) {
    auto services = this->services();
    // With no descriptor registered for window search, the "not included" reason has to win over
    // the "disabled in Settings" one, although the default configuration is used.
    services.featureDescriptors.clear();
    auto bare = AppCoordinator::create(Configuration{}, services);
    EXPECT_EQ(bare->windowSearchUnavailableReason(), "Window search is not included in this build.");

    // Registered, enabled and permitted, but its runtime failed to start.
    services.featureDescriptors = {FeatureDescriptor{FeatureID::windowSearch, {}, [](const Configuration&) { return true; },
                                                     [](const Configuration&) { return nullptr; }}};
    Configuration on;
    on.windowSearch.enabled = true;
    // The descriptor needs no permissions, is enabled for any configuration and its factory
    // returns nullptr. That rules out the earlier reasons and leaves only the runtime that is not
    // running.
    auto failing = AppCoordinator::create(on, services);
    failing->send(Event::launched(false));
    EXPECT_EQ(failing->windowSearchUnavailableReason(), "Window search is enabled but the runtime is not running yet.");

    test::LogCapture logs;
    // Starts as true so that the expected false can only have come from the callback.
    bool answered = true;
    failing->runWindowSearch("terminal", WindowSearchInput::text, [&](bool acted) { answered = acted; });
    EXPECT_FALSE(answered);
    EXPECT_EQ(logs.messages("voice.commands"),
              (std::vector<std::string>{
                  "window search unavailable: Window search is enabled but the runtime is not running yet."}));
}

TEST_F(FeatureCommandTest, WindowSearchTrimsTheQueryAndNeverLogsIt) {
    auto coordinator = running(false, true, false);
    ASSERT_TRUE(windowSearch);
    test::LogCapture logs;

    // Optional, so that "not answered yet" can be told apart from an answer of false.
    std::optional<bool> answer;
    // Whitespace alone trims to nothing, so the answer is false at once and the search runtime is
    // never reached.
    coordinator->runWindowSearch(" \n\t ", WindowSearchInput::voice, [&](bool acted) { answer = acted; });
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_TRUE(windowSearch->queries.empty());
    EXPECT_EQ(logs.messages("voice.commands"), (std::vector<std::string>{"window search ignored: empty query"}));

    answer.reset();
    coordinator->runWindowSearch("  secret project notes\n", WindowSearchInput::text, [&](bool acted) { answer = acted; });
    ASSERT_EQ(windowSearch->queries, (std::vector<std::string>{"secret project notes"}));
    // Checks that the optional is empty, not that it holds false: the fake still keeps the
    // completion, so no answer may have been given.
    EXPECT_FALSE(answer);
    windowSearch->pending[0](true);
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(logs.messages("voice.commands").back(), "window search completed: acted=true query=\"<private>\"");
    // Searches the entire captured log rather than one category, so the query must not leak
    // through any other message either.
    EXPECT_EQ(logs.all().find("secret"), std::string::npos);

    coordinator->warmWindowSearch();
    coordinator->cancelWindowSearch();
    EXPECT_EQ(windowSearch->warms, 1);
    EXPECT_EQ(windowSearch->cancels, 1);
}

TEST_F(FeatureCommandTest, CancelDictationTargetsThisApplication) {
    auto coordinator = running(true, false, false);
    ASSERT_TRUE(dictation);
    coordinator->cancelDictation();
    // cancelDictation takes no argument, so the coordinator has to supply its own target name.
    EXPECT_EQ(dictation->cancelledTargets, (std::vector<std::string>{"quorlane"}));
}

TEST_F(FeatureCommandTest, AgentGoalsRunOneAtATimeAndAnAbortedGoalKeepsItsHandsOffTheNext) {
    auto idle = running(false, false, false);
    std::vector<ActionResult> results;
    idle->runAgentGoal("open mail", [&](std::vector<ActionResult> r) { results = std::move(r); });
    // Without an agent the refusal comes through the ordinary callback as one failed result,
    // before runAgentGoal returns.
    EXPECT_EQ(results, (std::vector<ActionResult>{{false, false, "agent feature not enabled / not permitted"}}));

    auto coordinator = running(false, false, true);
    ASSERT_TRUE(agent);
    std::vector<std::vector<ActionResult>> delivered;
    const auto record = [&](std::vector<ActionResult> r) { delivered.push_back(std::move(r)); };

    coordinator->runAgentGoal("first", record);
    coordinator->runAgentGoal("second", record);
    // One delivery so far: "second" was refused at once, while "first" is still held by the fake.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::vector<ActionResult>{{false, false, "an agent goal is already running"}}));
    EXPECT_EQ(agent->goals, (std::vector<std::string>{"first"}));

    coordinator->abortAgent();
    EXPECT_EQ(agent->aborts, 1);
    // Aborting frees the slot immediately. "third" is accepted although the completion of "first"
    // has not been called yet.
    coordinator->runAgentGoal("third", record);
    ASSERT_EQ(agent->goals, (std::vector<std::string>{"first", "third"}));

    // The aborted goal finishes late: its results are delivered, the new goal stays the running one.
    agent->goalCompletions[0]({ActionResult{true, true, "done"}});
    // The two deliveries are the refusal of "second" and the late result of "first"; "third" is
    // still open.
    EXPECT_EQ(delivered.size(), 2u);
    // If any completion simply cleared the running mark, the late end of "first" would clear it
    // for "third", and "fourth" could start beside it.
    EXPECT_TRUE(coordinator->isAgentGoalRunning());
    coordinator->runAgentGoal("fourth", record);
    EXPECT_EQ(delivered.back(), (std::vector<ActionResult>{{false, false, "an agent goal is already running"}}));

    // Index 1 is "third", because the refused "second" never reached the fake. An empty result
    // list still ends the goal.
    agent->goalCompletions[1]({});
    EXPECT_FALSE(coordinator->isAgentGoalRunning());
}

TEST_F(FeatureCommandTest, ScreenInventoryWithoutAnAgentShowsTheAlertOnly) {
    auto coordinator = running(false, false, false);
    const auto generation = coordinator->screenInventoryGeneration();
    coordinator->showScreenInventory();

    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0], (std::pair<std::string, std::string>{
                                    "Screen inventory unavailable",
                                    "Screen inventory needs the Agent feature enabled with Screen Recording permission."}));
    // A refused request must not count as a new build, so the generation stays as it was before
    // the call.
    EXPECT_EQ(coordinator->screenInventoryGeneration(), generation);
    EXPECT_TRUE(journal->matching("inventory.loading").empty());

    std::optional<ActionResult> result;
    coordinator->runScreenInventoryCommand({3, ScreenInventoryActionKind::click}, [&](ActionResult r) { result = r; });
    EXPECT_EQ(result, ActionResult::blocked(std::string(AppCoordinator::screenInventoryNeedsAgent)));
}

TEST_F(FeatureCommandTest, OnlyTheNewestInventoryBuildReachesThePanel) {
    auto coordinator = running(false, false, true);
    coordinator->showScreenInventory();
    coordinator->showScreenInventory();
    // The second request does not wait for the first or get refused: both reach the agent, and the
    // choice between them is made when results arrive.
    ASSERT_EQ(agent->inventoryCompletions.size(), 2u);
    EXPECT_EQ(agent->inventoryProfiles, (std::vector<std::string>{"ui", "ui"}));
    EXPECT_EQ(journal->count("inventory.loading Building screen inventory..."), 2u);

    // Progress of both arrives from another thread; only the newest build's is shown.
    agent->inventoryProgress[0](ScreenInventoryProgress("old", "", 1, 2, std::nullopt));
    agent->inventoryProgress[1](ScreenInventoryProgress("new", "", 1, 2, std::nullopt));
    // Progress is posted to the main thread, so the panel is checked only after the queue has run.
    mainThread->drain();
    EXPECT_EQ(journal->matching("inventory.progress"), (std::vector<std::string>{"inventory.progress new"}));

    agent->inventoryCompletions[0](std::make_shared<ScreenInventorySnapshot>(snapshotWith(3)));
    // The outdated result is dropped without a panel update or an alert, although it holds items.
    EXPECT_FALSE(inventoryPanel->panelSnapshot);
    EXPECT_TRUE(alerts->shown.empty());

    agent->inventoryCompletions[1](std::make_shared<ScreenInventorySnapshot>(snapshotWith(2)));
    ASSERT_TRUE(inventoryPanel->panelSnapshot);
    // The two snapshots have different sizes, 3 and 2, so the count shows which build reached the
    // panel.
    EXPECT_EQ(inventoryPanel->panelSnapshot->items.size(), 2u);
    EXPECT_EQ(inventoryPanel->overlayDuration, std::optional<double>(8));
}

TEST_F(FeatureCommandTest, ClosingThePanelCancelsTheBuildQuietly) {
    auto coordinator = running(false, false, true);
    coordinator->showScreenInventory();
    // Cleared so that the count below covers only what closing the panel causes.
    journal->calls.clear();
    inventoryPanel->callbacks.onClose();
    EXPECT_EQ(journal->count("inventory.hideOverlay"), 1u);

    // A null snapshot is a build that produced nothing. After the panel was closed, that must not
    // bring up an alert or a status.
    agent->inventoryCompletions[0](nullptr);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(inventoryPanel->statuses.empty());
}

TEST_F(FeatureCommandTest, AnEmptyInventoryIsReportedInThePanelAndAnAlert) {
    auto coordinator = running(false, false, true);
    inventoryPanel->callbacks.onRefresh();
    // The refresh is posted, so the build request reaches the agent only after this drain.
    mainThread->drain();
    ASSERT_EQ(agent->inventoryCompletions.size(), 1u);
    // The pointer is valid but holds no items, and that has to be treated as no inventory: a
    // message and an alert, but no overlay.
    agent->inventoryCompletions[0](std::make_shared<ScreenInventorySnapshot>(snapshotWith(0)));

    const std::string message(AppCoordinator::noScreenInventoryProduced);
    EXPECT_EQ(inventoryPanel->statuses, (std::vector<std::string>{message}));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].second, message);
    EXPECT_FALSE(inventoryPanel->overlayDuration);
}

TEST_F(FeatureCommandTest, PanelCommandsAskFirstAndHideThePanelOnlyForClicks) {
    auto coordinator = running(false, false, true);
    const auto snapshot = snapshotWith(4);

    // A pointer move keeps the panel on screen.
    inventoryPanel->callbacks.onCommand({1, ScreenInventoryActionKind::move}, snapshot);
    mainThread->drain();
    // The alerts fake confirms by default, so the question is recorded and the command goes ahead
    // in the same drain.
    EXPECT_EQ(alerts->shown.back().second, "Move the pointer to item 1.");
    EXPECT_EQ(journal->count("inventory.orderOut"), 0u);
    EXPECT_EQ(inventoryPanel->statuses,
              (std::vector<std::string>{"Running move pointer item 1...", "Ran move pointer item 1."}));
    ASSERT_EQ(agent->commands.size(), 1u);
    EXPECT_EQ(agent->commands[0].second, ScreenInventoryCommandExecution::userConfirmedLive);
    EXPECT_TRUE(agent->commandsUsedSnapshot);

    // A click hides the panel after a short pause, runs, and comes back with the block reason.
    inventoryPanel->statuses.clear();
    agent->commandResult = ActionResult::blocked("blocked by safety policy");
    inventoryPanel->callbacks.onCommand({3, ScreenInventoryActionKind::click}, snapshot);
    mainThread->drain();
    EXPECT_EQ(alerts->shown.back().second,
              "Run click item 3. The inventory panel will hide briefly so the action lands on the screen item, then "
              "return with the result.");
    // Still only the earlier move: the click has been confirmed, but it waits for the pause that
    // follows hiding the panel, and draining alone does not end that wait.
    EXPECT_EQ(agent->commands.size(), 1u);
    // The clock has to move before the drain, because the delayed step is not due until the full
    // pause has passed.
    clock->advance(AppCoordinator::panelHidePause);
    mainThread->drain();
    EXPECT_EQ(agent->commands.size(), 2u);
    EXPECT_EQ(inventoryPanel->statuses,
              (std::vector<std::string>{
                  "Running click item 3. Hiding the panel briefly so the action lands on the screen item.",
                  "blocked by safety policy"}));
    // Compares positions in the journal. If the panel had never been hidden, the first search
    // would give the end of the vector, which is not less than any position, and the check would
    // fail.
    EXPECT_LT(std::ranges::find(journal->calls, "inventory.orderOut"),
              std::ranges::find(journal->calls, "inventory.status blocked by safety policy"));
    EXPECT_TRUE(inventoryPanel->panelOnScreen);

    // Declined: nothing runs.
    alerts->confirmAnswer = false;
    inventoryPanel->statuses.clear();
    inventoryPanel->callbacks.onCommand({2, ScreenInventoryActionKind::rightClick}, snapshot);
    mainThread->drain();
    EXPECT_EQ(inventoryPanel->statuses, (std::vector<std::string>{"Cancelled right-click item 2."}));
    // Still the move and the click; the declined right-click added nothing.
    EXPECT_EQ(agent->commands.size(), 2u);
}

TEST_F(FeatureCommandTest, SpokenItemCommandsUseTheConfiguredPolicy) {
    auto coordinator = running(false, false, true);
    std::optional<ActionResult> result;
    coordinator->runScreenInventoryCommand({2, ScreenInventoryActionKind::doubleClick}, [&](ActionResult r) { result = r; });
    EXPECT_EQ(result, (ActionResult{true, true, "clicked"}));
    ASSERT_EQ(agent->commands.size(), 1u);
    // The panel path above runs as userConfirmedLive because the user was asked. A spoken command
    // has no such confirmation, so it is left to the configured policy.
    EXPECT_EQ(agent->commands[0].second, ScreenInventoryCommandExecution::configuredPolicy);
    // No inventory has been built in this test, so the command goes through the overload without a
    // snapshot.
    EXPECT_FALSE(agent->commandsUsedSnapshot);
}

}  // namespace
using namespace app_unit_CoordinatorFeatureCommandTests;
}  // namespace quorlane
