/*
 * Drives the window search bridge, the voice command router and the voice search capture against
 * recorded services, with a hand-moved clock. World notes what the bridge asks for and keeps the
 * completion callbacks, so a test decides when a voice query, a search or an agent goal answers,
 * and can answer late. The bridge holds one search at a time: a start makes it busy, and a cancel,
 * an empty query or the search's completion frees it. Timed work needs two steps in order: advance
 * the clock until it is due, then drain the main thread to run it.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "../AppTestApplication.hpp"
#include "app/search/VoiceCommandRouter.hpp"
#include "app/search/VoiceSearchCapture.hpp"
#include "app/search/WindowPickerPanel.hpp"
#include "app/search/WindowSearchBridge.hpp"
#include "app/search/WindowSearchInputPanel.hpp"
#include "app/search/WindowSearchTraceOverlay.hpp"
#include "support/ManualClock.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace app_unit_WindowSearchBridgeTests {

using namespace std::chrono_literals;
using Event = WindowSearchEvent;

// A coordinator and runtime stand-in that records what the bridge asks for.
struct World {
    bool ready = true;
    std::optional<std::string> reason;
    bool waitsForScreenRecording = false;
    int warms = 0;
    int cancels = 0;
    int screenRecordingOpened = 0;
    std::vector<std::pair<std::string, WindowSearchInput>> searches;
    // Holds the latest completion; another search overwrites it. The bridge stays busy until a
    // test calls this.
    std::function<void(bool)> pendingSearch;
    std::vector<SearchAlert> alerts;
    // Index into the alert's button list, returned by the alert callback. The default 1 is the
    // second label ("Cancel" or "OK" in the alerts below), so no settings page opens unless a test
    // sets 0.
    int chosenButton = 1;
    // Reply of the latest voice request. An empty optional would mean that no query was obtained.
    std::function<void(std::optional<std::string>)> pendingVoice;
    std::vector<bool> voiceHeld;
    std::vector<std::string> goals;
    std::function<void(std::vector<ActionResult>)> pendingGoal;
    std::vector<VoiceCommandRouter::SettingsPane> panesOpened;

    // The callbacks capture this World by pointer, so it has to outlive the bridge built from
    // them. They read the fields at call time, which lets a test change ready, reason or
    // chosenButton after the bridge exists.
    WindowSearchBridge::Services searchServices() {
        WindowSearchBridge::Services s;
        s.coordinatorReady = [this] { return ready; };
        s.unavailableReason = [this] { return reason; };
        s.waitsForScreenRecording = [this] { return waitsForScreenRecording; };
        s.openScreenRecordingSettings = [this] { ++screenRecordingOpened; };
        // Records the query and keeps the completion without calling it, which leaves the search
        // running for as long as the test wants.
        s.runSearch = [this](std::string q, WindowSearchInput input, std::function<void(bool)> done) {
            searches.emplace_back(std::move(q), input);
            pendingSearch = std::move(done);
        };
        s.warm = [this] { ++warms; };
        s.cancelInFlight = [this] { ++cancels; };
        // The held flag is recorded apart from the reply, so a test can check how the query was
        // asked for before it answers.
        s.acquireVoiceQuery = [this](bool held, std::function<void(std::optional<std::string>)> reply) {
            voiceHeld.push_back(held);
            pendingVoice = std::move(reply);
        };
        s.alert = [this](const SearchAlert& a) {
            alerts.push_back(a);
            return chosenButton;
        };
        return s;
    }
};

WindowSearchEvent event(Event::Kind kind) { return {std::move(kind), std::chrono::system_clock::now()}; }

// The manual clock and the test main thread replace real time, so the overlay's delayed hide
// happens when a test advances and drains, not after a wait.
std::unique_ptr<WindowSearchTraceOverlay> testOverlay(std::shared_ptr<ManualClock> clock,
                                                      std::shared_ptr<TestMainThread> main) {
    return std::make_unique<WindowSearchTraceOverlay>(std::move(clock), std::move(main));
}

class WindowSearchBridgeTest : public ::testing::Test {
protected:
    // Qt widgets need an application object before the first one is constructed, and the bridge's
    // panels are widgets.
    void SetUp() override { test::qtApplication(); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TestMainThread> main = std::make_shared<TestMainThread>();
    // A fixture member, so it outlives the bridge that a test body creates as a local and whose
    // callbacks point into it.
    World world;
};

TEST_F(WindowSearchBridgeTest, TypedSearchRunsOnceAndFreesTheShell) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    bridge.startWindowSearch(WindowSearchInput::text);
    bridge.startWindowSearch(WindowSearchInput::text);  // dropped: one search at a time
    EXPECT_TRUE(bridge.busy());
    // One warm for two starts: the second was turned away before it reached the warming step.
    EXPECT_EQ(world.warms, 1);
    ASSERT_TRUE(bridge.inputPanel().isWaiting());
    EXPECT_EQ(bridge.inputPanel().window()->windowTitle().toStdString(), "Search Windows");
    // The blanks at both ends must be gone from the query that reaches runSearch.
    bridge.inputPanel().field()->setText("  quarterly report ");
    bridge.inputPanel().submit();
    ASSERT_EQ(world.searches.size(), 1u);
    EXPECT_EQ(world.searches[0].first, "quarterly report");
    // Submitting closes the typing stage, but the bridge stays busy until the search reports back
    // through its completion.
    EXPECT_TRUE(bridge.busy());
    world.pendingSearch(true);
    EXPECT_FALSE(bridge.busy());

    // Only spaces: nothing searched, the shell is free again.
    bridge.startWindowSearch(WindowSearchInput::text);
    bridge.inputPanel().field()->setText("   ");
    bridge.inputPanel().submit();
    // Still the one search from before, so the blank query did not reach runSearch.
    EXPECT_EQ(world.searches.size(), 1u);
    EXPECT_FALSE(bridge.busy());
}

TEST_F(WindowSearchBridgeTest, UnavailableSearchExplainsWhyAndOffersScreenRecording) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    // A set reason refuses the start even though the coordinator is ready; the text is passed on
    // to the alert unchanged.
    world.reason = "Window search is disabled in Settings.";
    bridge.startWindowSearch(WindowSearchInput::text);
    EXPECT_FALSE(bridge.busy());
    ASSERT_EQ(world.alerts.size(), 1u);
    EXPECT_EQ(world.alerts[0].title, "Window search unavailable");
    EXPECT_EQ(world.alerts[0].text, "Window search is disabled in Settings.");
    // No extra buttons, because this reason has no settings page to offer.
    EXPECT_TRUE(world.alerts[0].buttons.empty());

    world.reason = "Window search is waiting for permission: screenRecording.";
    world.waitsForScreenRecording = true;
    // Chooses the first label, "Open Screen Recording Settings". With the default 1 the answer
    // would be "Cancel" and the count below would stay 0.
    world.chosenButton = 0;
    bridge.startWindowSearch(WindowSearchInput::text);
    ASSERT_EQ(world.alerts.size(), 2u);
    EXPECT_EQ(world.alerts[1].buttons, (std::vector<std::string>{"Open Screen Recording Settings", "Cancel"}));
    EXPECT_EQ(world.screenRecordingOpened, 1);
    // Both starts were refused before warming, so an unavailable search costs the runtime nothing.
    EXPECT_EQ(world.warms, 0);
}

TEST_F(WindowSearchBridgeTest, CancelClosesThePromptAndALateAnswerLeavesTheNextSearchAlone) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    bridge.startWindowSearch(WindowSearchInput::voice);
    ASSERT_TRUE(world.pendingVoice);
    // A copy of the reply, so the old callback can still be called after the cancel, whatever the
    // slot in World holds by then.
    auto lateVoice = world.pendingVoice;
    bridge.overlay().cancelButton()->click();  // the overlay's Cancel
    EXPECT_FALSE(bridge.busy());
    // The overlay's button has to reach the runtime as well as free the bridge, or work in flight
    // would go on.
    EXPECT_EQ(world.cancels, 1);

    // A typed search starts; the cancelled voice query answers late and must neither search nor
    // clear the new search's busy flag.
    bridge.startWindowSearch(WindowSearchInput::text);
    // Both searches go through the same bridge, so the reply has to be recognised as belonging to
    // the ended one. Looking at the busy flag alone would not do: it is true again, for the typed
    // search.
    lateVoice(std::string("budget"));
    EXPECT_TRUE(world.searches.empty());
    EXPECT_TRUE(bridge.busy());
    EXPECT_TRUE(bridge.inputPanel().isWaiting());
    // Cancelling in the typing stage must close the prompt too; otherwise it would wait on for a
    // search that has ended.
    bridge.cancelWindowSearch();
    EXPECT_FALSE(bridge.inputPanel().isWaiting());
    EXPECT_FALSE(bridge.busy());
}

TEST_F(WindowSearchBridgeTest, CancellingARunningSearchClosesItsPickerAndOpensNoLaterOne) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    bridge.startWindowSearch(WindowSearchInput::text);
    bridge.inputPanel().field()->setText("budget");
    bridge.inputPanel().submit();
    ASSERT_EQ(world.searches.size(), 1u);  // the runtime is searching

    // One row is enough to make the picker open; a state without rows is answered with cancel at
    // once.
    WindowSearchPickerViewState state;
    state.rows.push_back(WindowSearchPickerViewState::Row{});
    state.rows.back().windowID = 4;
    state.rows.back().appName = "Editor";
    std::vector<WindowPickerOutcome> outcomes;
    // Called here in the runtime's place, while the search's completion is still outstanding.
    bridge.chooseHit(state, {}, WindowSearchInput::text, [&](WindowPickerOutcome o) { outcomes.push_back(o); });
    ASSERT_TRUE(bridge.picker().isPresenting());
    bridge.overlay().cancelButton()->click();
    EXPECT_EQ(world.cancels, 1);
    EXPECT_FALSE(bridge.busy());
    EXPECT_FALSE(bridge.picker().isPresenting());
    // The waiting callback gets its cancel, so the caller is not left without an answer when the
    // picker is closed from outside.
    EXPECT_EQ(outcomes, std::vector<WindowPickerOutcome>{WindowPickerOutcome::cancel()});

    // The cancelled search's request for the picker was already on its way: it opens nothing.
    bridge.chooseHit(state, {}, WindowSearchInput::text, [&](WindowPickerOutcome o) { outcomes.push_back(o); });
    EXPECT_FALSE(bridge.picker().isPresenting());
    // The second request is answered too, before chooseHit returns, although no picker was shown
    // for it.
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.back(), WindowPickerOutcome::cancel());
    // The cancelled search still completes in the end. That late completion must find the bridge
    // free and leave it free.
    world.pendingSearch(false);
    EXPECT_FALSE(bridge.busy());
}

TEST_F(WindowSearchBridgeTest, TraceOverlayFollowsTheRuntimesEvents) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    QWidget* overlay = bridge.overlay().window();
    bridge.applyWindowSearchEvent(event(Event::Started{"mail", std::nullopt}));
    EXPECT_TRUE(bridge.traceActive());
    EXPECT_TRUE(overlay->isVisible());
    bridge.applyWindowSearchEvent(event(Event::Enumerated{3}));
    bridge.applyWindowSearchEvent(event(Event::Ranked{{HitSummary{7, "Mail", std::string("Inbox"), 0.9}}}));
    // One hit was ranked, although three windows were enumerated.
    EXPECT_EQ(bridge.lastRankCount(), 1);
    // A successful act on a window hides the trace at once, without waiting for Finished, so the
    // overlay does not linger over the window just raised.
    bridge.applyWindowSearchEvent(event(Event::Acted{7, true}));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(bridge.traceActive());
    // The Finished event still follows. It must not bring back the trace that the act already
    // closed.
    bridge.applyWindowSearchEvent(event(Event::Finished{}));
    EXPECT_FALSE(overlay->isVisible());

    // No hits: the finished trace stays up until its own timed hide; later background events do
    // not bring it back.
    bridge.applyWindowSearchEvent(event(Event::Started{"nothing", std::nullopt}));
    bridge.applyWindowSearchEvent(event(Event::Ranked{}));
    // No window and no success: unlike the act above, this one leaves the trace up for the person
    // to read.
    bridge.applyWindowSearchEvent(event(Event::Acted{std::nullopt, false}));
    bridge.applyWindowSearchEvent(event(Event::Finished{}));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(bridge.trace().isFinished());
    // Past the overlay's 0.8 s hide delay. The advance makes the hide due, and the drain below
    // runs it on the main thread.
    clock->advance(900ms);
    main->drain();
    EXPECT_FALSE(overlay->isVisible());
    bridge.applyWindowSearchEvent(event(Event::DescribeComplete{}));
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(WindowSearchBridgeTest, RetryAsksAgainTheWayTheQueryCame) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    std::vector<std::optional<std::string>> answers;
    // A text retry opens the prompt with the old query filled in, so submitting it unchanged gives
    // the same query again.
    bridge.reacquire(WindowSearchInput::text, "old query", [&](std::optional<std::string> q) { answers.push_back(q); });
    EXPECT_EQ(bridge.inputPanel().field()->text().toStdString(), "old query");
    bridge.inputPanel().submit();
    bridge.reacquire(WindowSearchInput::voice, "old query", [&](std::optional<std::string> q) { answers.push_back(q); });
    // A voice retry asks with held set to false: it comes from a button in the picker, not from a
    // key being kept down.
    ASSERT_EQ(world.voiceHeld, std::vector<bool>{false});
    world.pendingVoice(std::string("spoken"));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"old query", "spoken"}));
    std::optional<WindowPickerOutcome> outcome;
    // Answered before the call returns, since the state has no rows to choose from.
    bridge.chooseHit({}, {}, WindowSearchInput::text, [&](WindowPickerOutcome o) { outcome = o; });
    EXPECT_EQ(outcome, WindowPickerOutcome::cancel());
}

TEST_F(WindowSearchBridgeTest, VoiceCommandsRouteAndExplainRefusals) {
    WindowSearchBridge bridge(world.searchServices(), testOverlay(clock, main));
    // The router's services write into the same World as the bridge's, so alerts from both land in
    // one list, in order.
    VoiceCommandRouter::Services services;
    services.coordinatorReady = [this] { return world.ready; };
    services.windowSearchUnavailableReason = [this] { return world.reason; };
    services.runAgentGoal = [this](std::string goal, std::function<void(std::vector<ActionResult>)> completion) {
        world.goals.push_back(goal);
        world.pendingGoal = std::move(completion);
    };
    services.openSettings = [this](VoiceCommandRouter::SettingsPane pane) { world.panesOpened.push_back(pane); };
    services.alert = [this](const SearchAlert& a) {
        world.alerts.push_back(a);
        return world.chosenButton;
    };
    VoiceCommandRouter router(services, bridge);

    // The command counts as handled even though it was refused: true comes back and the alert
    // tells the person why.
    EXPECT_TRUE(router.handleVoiceCommand(VoiceCommand::searchWindows("  \n")));
    ASSERT_EQ(world.alerts.size(), 1u);
    EXPECT_EQ(world.alerts[0].title, "Voice command not run");
    EXPECT_EQ(world.alerts[0].text, "Window search command did not include a query.");

    // Makes the bridge busy, so the raise command below is refused instead of starting a second
    // search.
    bridge.startWindowSearch(WindowSearchInput::text);
    router.handleVoiceCommand(VoiceCommand::raiseWindow("mail"));
    EXPECT_EQ(world.alerts.back().text, "Window search is already running.");
    // Frees the bridge; without this the next command would be refused as the one above was.
    bridge.cancelWindowSearch();
    router.handleVoiceCommand(VoiceCommand::searchWindows(" mail "));
    ASSERT_EQ(world.searches.size(), 1u);
    // The query is trimmed and marked as voice, so a later retry would ask by voice and not
    // through the prompt.
    EXPECT_EQ(world.searches[0], (std::pair<std::string, WindowSearchInput>{"mail", WindowSearchInput::voice}));
    EXPECT_TRUE(bridge.busy());
    world.pendingSearch(false);
    EXPECT_FALSE(bridge.busy());

    // Window actions go to the agent as a sentence, with the zone spelled out in words. They do
    // not pass through the bridge.
    router.handleVoiceCommand(VoiceCommand::snapWindow(SnapZone::leftHalf));
    router.handleVoiceCommand(VoiceCommand::maximizeWindow());
    EXPECT_EQ(world.goals, (std::vector<std::string>{"snap the frontmost window to left half",
                                                     "maximize the frontmost window"}));
    world.chosenButton = 0;
    // Answers the maximize goal: the second goal replaced the first one's completion in
    // pendingGoal. With button 0 chosen, the alert then leads to the agent settings page.
    world.pendingGoal({ActionResult{false, false, "agent feature not enabled / not permitted"}});
    EXPECT_EQ(world.alerts.back().title, "Agent is not available");
    EXPECT_EQ(world.alerts.back().buttons, (std::vector<std::string>{"Open Agent Settings", "OK"}));
    EXPECT_EQ(world.panesOpened, std::vector<VoiceCommandRouter::SettingsPane>{VoiceCommandRouter::SettingsPane::agent});

    world.ready = false;
    router.handleVoiceCommand(VoiceCommand::showScreenInventory());
    EXPECT_EQ(world.alerts.back().text, "The app coordinator is not ready.");
}

// The message is chosen from the text of the results. A text that matches no known cause falls
// back to "Agent finished", whose style still depends on whether a step failed.
TEST(VoiceCommandRouterRules, AgentResultMessages) {
    using Style = SearchAlert::Style;
    struct Case {
        std::vector<ActionResult> results;
        std::string title;
        Style style;
        // Empty when the message offers no settings button.
        std::string button;
    };
    // The fourth case has a success before the planner error, so an earlier good step must not
    // hide the failure. No results at all is informational, not a warning.
    const std::vector<Case> cases{
        {{{false, false, "agent feature not enabled / not permitted"}}, "Agent is not available", Style::warning,
         "Open Agent Settings"},
        {{{false, false, "an agent goal is already running"}}, "Agent finished", Style::warning, ""},
        {{}, "Agent finished", Style::informational, ""},
        {{{true, true, "ok"}, {false, false, "PLANNER ERROR: no action"}}, "Agent planner error", Style::warning,
         "Open Models"},
        {{{false, false, "modelUnavailable"}}, "Agent model unavailable", Style::warning, "Open Models"},
        {{{false, false, "No observation available"}}, "Agent cannot see the screen", Style::warning,
         "Open Agent Settings"},
    };
    for (const Case& c : cases) {
        const auto message = VoiceCommandRouter::agentResultMessage(c.results);
        EXPECT_EQ(message.title, c.title);
        EXPECT_EQ(message.style, c.style) << c.title;
        EXPECT_EQ(message.settingsButtonTitle, c.button) << c.title;
    }
    EXPECT_EQ(VoiceCommandRouter::agentResultMessage({}).detail, "Steps: 0. Last result: no actions");
    // The technical line comes last, after a blank line, so the end of the text is compared and
    // the explanation before it may change freely.
    const auto unavailable =
        VoiceCommandRouter::agentResultMessage({{false, false, "agent feature not enabled / not permitted"}});
    EXPECT_TRUE(unavailable.detail.ends_with("\n\nSteps: 1. Last result: agent feature not enabled / not permitted"));
}

// Hold-to-talk waits for the configured 0.2 s, while tap-to-toggle starts at once. With the second
// argument true both modes give 0.6 s, three times the setting.
TEST(VoiceSearchCaptureRules, StartDelay) {
    SpeechToTextConfiguration c = SpeechToTextConfiguration::defaultValue();
    c.hotkeyStartDelay = 0.2;
    c.activationMode = SpeechToTextConfiguration::ActivationMode::holdToTalk;
    EXPECT_DOUBLE_EQ(VoiceSearchCapture::startDelay(c, false), 0.2);
    // Compared with a tolerance, because 0.6 reached by arithmetic on 0.2 can differ from the
    // literal in the last bits.
    EXPECT_NEAR(VoiceSearchCapture::startDelay(c, true), 0.6, 1e-12);
    c.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
    EXPECT_DOUBLE_EQ(VoiceSearchCapture::startDelay(c, false), 0);
    EXPECT_NEAR(VoiceSearchCapture::startDelay(c, true), 0.6, 1e-12);
    // A configured delay of zero stays zero even with the flag set, so the longer wait is not a
    // fixed minimum.
    c.hotkeyStartDelay = 0;
    EXPECT_DOUBLE_EQ(VoiceSearchCapture::startDelay(c, true), 0);
}

TEST(VoiceSearchCaptureRules, HoldToTalkPressAndReleaseBeforeTheDelayStartsNothing) {
    auto clock = std::make_shared<ManualClock>();
    auto main = std::make_shared<TestMainThread>();
    int starts = 0;
    VoiceSearchCapture::Services services;
    services.configuration = [] { return SpeechToTextConfiguration::defaultValue(); };
    services.searchBusy = [] { return false; };
    // One manual clock both tells the time and schedules, so advancing it also makes the delayed
    // start due.
    services.clock = clock;
    services.scheduler = clock;
    services.mainThread = main;
    services.startVoiceSearch = [&starts] { ++starts; };
    VoiceSearchCapture voice(services);

    voice.handleVoiceTrigger(MicActivationPolicy::Trigger::keyDown);
    EXPECT_TRUE(voice.hasPendingStart());
    clock->advance(100ms);
    // Released while the start is still pending, which must withdraw it.
    voice.handleVoiceTrigger(MicActivationPolicy::Trigger::keyUp);
    // Runs well beyond the delay and then drains, so a start that had survived the release would
    // be counted below.
    clock->advance(500ms);
    main->drain();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(voice.isActive());

    // The search starts and asks for the held query.
    bool busy = false;
    // Reads the local flag by reference, so the capture sees the search as busy from the moment
    // the start callback sets it.
    services.searchBusy = [&busy] { return busy; };
    services.startVoiceSearch = [&starts, &busy] {
        ++starts;
        busy = true;
    };
    VoiceSearchCapture started(services);
    started.handleVoiceTrigger(MicActivationPolicy::Trigger::keyDown);
    // 250 ms is enough for the default start delay to run out. The drain then runs the start on
    // the main thread.
    clock->advance(250ms);
    main->drain();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(started.isActive());
    // The key has not been released, so the query is to be taken as a held one.
    EXPECT_TRUE(started.pendingVoiceHeld());
    // A press while the search runs is the policy's (hold-to-talk: a second press changes nothing).
    started.handleVoiceTrigger(MicActivationPolicy::Trigger::keyDown);
    EXPECT_FALSE(started.hasPendingStart());

    // A search that cannot start leaves no take behind, so the next press schedules again.
    busy = false;
    // Counts the start but leaves busy false, which is how a search that was refused looks to the
    // capture.
    services.startVoiceSearch = [&starts] { ++starts; };
    VoiceSearchCapture refused(services);
    refused.handleVoiceTrigger(MicActivationPolicy::Trigger::keyDown);
    clock->advance(250ms);
    main->drain();
    // The counter runs on from the part before: one start there, one here.
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(refused.isActive());
    refused.handleVoiceTrigger(MicActivationPolicy::Trigger::keyDown);
    EXPECT_TRUE(refused.hasPendingStart());
}

}  // namespace app_unit_WindowSearchBridgeTests
}  // namespace quorlane
