// The tray menu as Qt renders it: titles, ticks, enabled states and visibility after render(),
// and the callbacks its items fire.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "../AppTestApplication.hpp"
#include "app/menu/MenuBarController.hpp"
#include "app/menu/MenuKeyboardReach.hpp"
#include "app/menu/MenuWiring.hpp"
#include "appmodel/ModelCatalogDescriptors.hpp"
#include "appmodel/ModelManagerRenderer.hpp"
#include "appmodel/VlmMenuRow.hpp"
#include "models/ModelModality.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {
namespace app_unit_MenuBarControllerTests {

std::string title(const QAction* action) { return action->text().toStdString(); }

// The item whose title starts with `prefix`, in `menu` or, when not found there, in no submenu.
QAction* item(const QMenu* menu, const std::string& prefix) {
    // The first match wins, so a prefix has to be long enough to tell rows apart: "Move  (" finds
    // the toggle, where "Move" could also find "Move Chord". Hidden rows are found too.
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && title(action).starts_with(prefix)) return action;
    return nullptr;
}

// Null both when no row matches and when the matching row opens no submenu.
QMenu* submenu(const QMenu* menu, const std::string& prefix) {
    QAction* parent = item(menu, prefix);
    return parent ? parent->menu() : nullptr;
}

// The arguments of one render, kept between calls so that a test can change one of them and render
// again. By default the three features are registered and nothing is known about models,
// permissions or run states.
struct RenderInput {
    AppViewState state;
    bool startsAtLogin = false;
    std::map<FeatureID, ModelStatus> modelStatuses;
    std::map<FeatureID, PermissionSet> missing;
    std::map<SpeechToTextBackend, ModelStatus> engineStatuses;
    std::set<SpeechToTextBackend> downloaded;
    std::map<FeatureID, FeatureRunState> runStates;
    std::set<FeatureID> registered{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent};
};

// Makes the application before any menu exists.
struct WithApplication {
    WithApplication() { test::qtApplication(); }
};

// Base classes are constructed before members, so inheriting the application maker guarantees that
// it runs before the controller member builds its menus. A plain member would depend on its place
// in the list.
class MenuBarControllerTest : public ::testing::Test, private WithApplication {
protected:
    // Name and version are fixed here, and the About row is expected to show them.
    void render() {
        controller.render(input.state, input.startsAtLogin, "1.2.3", "Quorlane", input.modelStatuses, input.missing,
                          input.engineStatuses, input.downloaded, input.runStates, input.registered);
    }
    QMenu* root() { return controller.menu(); }
    QMenu* stt() { return submenu(root(), "Speech to Text"); }
    QMenu* search() { return submenu(root(), "Window Search"); }
    QMenu* agent() { return submenu(root(), "Agent (experimental)"); }

    // One controller serves all renders of a test. Tests keep pointers to its rows from one render
    // to the next, so a render has to update the rows in place and not rebuild them.
    MenuBarController controller;
    RenderInput input;
};

// A status row is disabled (it runs nothing) but read: the arrows stop on it, as on the rest, in
// the menu and in a submenu added after the menu was made; a menu opened from a button starts on
// its first row.
TEST(MenuKeyboardReach, TheArrowsStopOnDisabledRowsAndAButtonsMenuStartsOnARow) {
    test::qtApplication();
    QMenu menu;
    QAction* first = menu.addAction(QStringLiteral("Settings"));
    QAction* status = menu.addAction(QStringLiteral("Model: not downloaded"));
    status->setEnabled(false);
    menu.addAction(QStringLiteral("Quit"));
    // Called before the submenu below is added, so its rows are reached only if later additions
    // are covered as well.
    reachByKeyboard(&menu);
    QMenu* later = menu.addMenu(QStringLiteral("Later"));
    QAction* laterStatus = later->addAction(QStringLiteral("Microphone: granted"));
    laterStatus->setEnabled(false);
    later->addAction(QStringLiteral("Run"));

    menu.popup(QPoint(10, 10));
    // Without this a menu opened by popup has no active row, and the first Down would land on
    // "Settings" instead of moving past it.
    startOnFirstRow(&menu);
    EXPECT_EQ(menu.activeAction(), first);
    QTest::keyClick(&menu, Qt::Key_Down);
    EXPECT_EQ(menu.activeAction(), status);
    // Closed first, so that the submenu is opened as a popup of its own and receives the key
    // itself.
    menu.hide();
    later->popup(QPoint(10, 10));
    QTest::keyClick(later, Qt::Key_Down);
    EXPECT_EQ(later->activeAction(), laterStatus);
    later->hide();
}

TEST_F(MenuBarControllerTest, RendersTheGestureRowsLoginAccessibilityAboutAndQuit) {
    input.state.statusLine = "● Active";
    input.state.accessibilityRow = AccessibilityRow::needsGrant;
    input.startsAtLogin = true;
    render();

    // Rows without a distinctive title are checked by position: status line, separator, then the
    // heading. The last entry serves for the Quit row further down.
    const auto items = root()->actions();
    EXPECT_EQ(title(items[0]), "● Active");
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(title(items[2]), "Gestures");
    EXPECT_FALSE(items[2]->isEnabled());

    // The bracket in the prefix keeps "Move Chord" from matching. The pointer is asserted because
    // the lines below dereference it.
    QAction* move = item(root(), "Move  (");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(title(move), "Move  (Alt+Super)");
    EXPECT_TRUE(move->isChecked());
    EXPECT_EQ(title(item(root(), "Resize  (")), "Resize  (Ctrl+Super)");

    QAction* moveChord = item(root(), "Move Chord");
    EXPECT_EQ(title(moveChord), "Move Chord: Alt+Super");
    // The chord is Alt and Super, so exactly two of the five modifier rows carry a tick. Comparing
    // the whole list also pins their places.
    std::vector<bool> ticks;
    for (const QAction* row : moveChord->menu()->actions()) ticks.push_back(row->isChecked());
    EXPECT_EQ(ticks, (std::vector<bool>{false, true, false, true, false}));

    QMenu* anchor = submenu(root(), "Resize Anchor");
    // The anchors exclude each other: the chosen one is ticked and another one is not.
    EXPECT_TRUE(item(anchor, "Bottom-Right (pin top-left)")->isChecked());
    EXPECT_FALSE(item(anchor, "Nearest Corner")->isChecked());

    EXPECT_TRUE(item(root(), "Start at Login")->isChecked());
    QAction* accessibility = item(root(), "Accessibility:");
    EXPECT_EQ(title(accessibility), "Accessibility: grant…");
    EXPECT_FALSE(accessibility->isChecked());
    EXPECT_TRUE(accessibility->isEnabled());
    EXPECT_EQ(title(item(root(), "About ")), "About Quorlane  —  1.2.3");
    EXPECT_EQ(title(items.back()), "Quit Quorlane");

    // The row fetched before this render is checked again without a new lookup. Once the
    // permission is granted there is nothing left to ask for, so the row turns from an enabled
    // request into a disabled, ticked statement.
    input.state.accessibilityRow = AccessibilityRow::granted;
    render();
    EXPECT_EQ(title(accessibility), "Accessibility: granted ✓");
    EXPECT_TRUE(accessibility->isChecked());
    EXPECT_FALSE(accessibility->isEnabled());
}

TEST_F(MenuBarControllerTest, SnappingOffKeepsZoneTicksButDisablesTheRows) {
    input.state.configuration.snap.enabled = false;
    // Quarters are left out on purpose, to tell a kept choice from rows that are simply all
    // ticked.
    input.state.configuration.snap.zones = {ZoneKind::halves, ZoneKind::maximize};
    input.state.configuration.snap.sideFraction = SideFraction::third;
    render();

    QAction* parent = item(root(), "Snapping");
    EXPECT_EQ(title(parent), "Snapping (off)");
    QMenu* snap = parent->menu();
    EXPECT_FALSE(item(snap, "Enabled")->isChecked());
    // Zone rows are picked out as the checkable ones other than "Enabled", which leaves the "Side
    // Size" submenu out. The list fixes their order as well as their titles.
    std::vector<std::string> zoneRows;
    for (const QAction* row : snap->actions())
        if (row->isCheckable() && title(row) != "Enabled") zoneRows.push_back(title(row));
    EXPECT_EQ(zoneRows, (std::vector<std::string>{"Halves (edges)", "Quarters (corners)", "Maximize (top edge)"}));
    EXPECT_TRUE(item(snap, "Halves")->isChecked());
    EXPECT_FALSE(item(snap, "Quarters")->isChecked());
    // Ticked yet disabled: switching snapping off must not look like losing the chosen zones.
    EXPECT_FALSE(item(snap, "Halves")->isEnabled());
    QMenu* side = submenu(snap, "Side Size");
    EXPECT_TRUE(item(side, "Third (⅓)")->isChecked());
    EXPECT_FALSE(item(side, "Third (⅓)")->isEnabled());

    input.state.configuration.snap.enabled = true;
    render();
    EXPECT_EQ(title(parent), "Snapping");
    EXPECT_TRUE(item(snap, "Halves")->isEnabled());
}

TEST_F(MenuBarControllerTest, FeatureSubmenusShowOnlyForRegisteredFeatures) {
    // The rows of the other features are hidden, not removed, so the lookup still returns them and
    // their visibility can be asked.
    input.registered = {FeatureID::windowSearch};
    render();
    EXPECT_FALSE(item(root(), "Speech to Text")->isVisible());
    EXPECT_TRUE(item(root(), "Window Search")->isVisible());
    EXPECT_FALSE(item(root(), "Agent (experimental)")->isVisible());
}

TEST_F(MenuBarControllerTest, EngineRowsCarryTheirDownloadState) {
    // A reference into the render input, so changes made through it count from the next render on.
    auto& speech = input.state.configuration.speechToText;
    speech.enabled = true;
    speech.hyperMode = false;
    speech.backend = SpeechToTextBackend::whisper;
    // System Speech is listed as downloaded but has no engine status, and that alone has to read
    // as ready. The other three have a status and are not listed.
    input.downloaded = {SpeechToTextBackend::appleSpeechAnalyzer};
    input.engineStatuses = {{SpeechToTextBackend::whisper, ModelStatus::downloading(0.125)},
                            {SpeechToTextBackend::parakeet, ModelStatus::downloading()},
                            {SpeechToTextBackend::nemotron, ModelStatus::failed("disk full")}};
    render();

    EXPECT_EQ(title(item(stt(), "System Speech")), "System Speech (on-device)  —  ✓ ready");
    // The fraction 0.125 is 12.5 percent and is shown rounded up to 13. The download without a
    // fraction gets an ellipsis in place of a number.
    EXPECT_EQ(title(item(stt(), "Whisper")), "Whisper (on-device)  —  ↻ downloading 13%");
    EXPECT_TRUE(item(stt(), "Whisper")->isChecked());
    EXPECT_EQ(title(item(stt(), "Parakeet")), "Parakeet (on-device)  —  ↻ downloading…");
    EXPECT_EQ(title(item(stt(), "Nemotron")), "Nemotron (on-device)  —  ⚠ failed (disk full)");
    // An engine reached through an API has no download, so its title carries no state.
    EXPECT_EQ(title(item(stt(), "Local API")), "Local API");
    EXPECT_TRUE(item(stt(), "Local API")->isEnabled());
    EXPECT_TRUE(item(stt(), "Hyper Mode")->isEnabled());
    EXPECT_FALSE(item(stt(), "Hyper Mode")->isChecked());

    // In hyper mode no row can be chosen; downloaded local engines race.
    speech.hyperMode = true;
    render();
    // Being downloaded is what lets an engine race, so System Speech is ticked although Whisper is
    // still the configured backend. The Local API row stays without a tick.
    EXPECT_EQ(title(item(stt(), "System Speech")), "System Speech (on-device)  —  ✓ ready  · racing");
    EXPECT_TRUE(item(stt(), "System Speech")->isChecked());
    EXPECT_FALSE(item(stt(), "System Speech")->isEnabled());
    EXPECT_FALSE(item(stt(), "Local API")->isChecked());

    // The dash stands for a feature that has no status entry at all. Adding one changes the row at
    // the next render.
    EXPECT_EQ(title(item(stt(), "Model:")), "Model: —");
    input.modelStatuses[FeatureID::speechToText] = ModelStatus::ready();
    render();
    EXPECT_EQ(title(item(stt(), "Model:")), "Model: ready");

    // Files on disk whose bytes are being proved: not ready before the proof ends.
    input.downloaded.insert(SpeechToTextBackend::parakeet);
    input.engineStatuses[SpeechToTextBackend::parakeet] = ModelStatus::checking();
    input.modelStatuses[FeatureID::speechToText] = ModelStatus::checking();
    render();
    // Parakeet is now listed as downloaded and also has a status of its own. The status decides
    // the wording, so the row says checking and not ready, while its place in the race is kept.
    EXPECT_EQ(title(item(stt(), "Parakeet")), "Parakeet (on-device)  —  ↻ checking…  · racing");
    EXPECT_EQ(title(item(stt(), "Model:")), "Model: checking…");
}

TEST_F(MenuBarControllerTest, ALongFailureReasonKeepsTheMenuNarrowAndRidesAlongAsATooltip) {
    auto& speech = input.state.configuration.speechToText;
    speech.enabled = true;
    speech.hyperMode = false;
    speech.backend = SpeechToTextBackend::whisper;
    input.downloaded = {SpeechToTextBackend::appleSpeechAnalyzer};
    // Gives the same failure to the Whisper row and to the status rows of all three features, so
    // one call exercises every place where a reason is shown.
    const auto renderFailure = [&](const std::string& reason) {
        const auto failed = ModelStatus::failed(reason);
        input.engineStatuses = {{SpeechToTextBackend::whisper, failed}};
        for (const FeatureID id : {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent})
            input.modelStatuses[id] = failed;
        render();
    };
    // The menu does not grow with the path.
    renderFailure("cannot create the model folder /m/whisper.cpp");
    // Measured with a short path, as the reference for the long one. Both reasons are cut before
    // the path and leave the same title, so the width must come out equal.
    const int width = stt()->sizeHint().width();
    const std::string reason = "cannot create the model folder /home/ada-lovelace/.local/share/quorlane/models/"
                               "ggerganov/whisper.cpp/with/a/path/that/goes/on/and/on";
    renderFailure(reason);
    EXPECT_EQ(stt()->sizeHint().width(), width);

    QAction* row = item(stt(), "Whisper");
    EXPECT_EQ(title(row), "Whisper (on-device)  —  ⚠ failed (cannot create the model folder)");
    // What the title drops has to stay readable somewhere, so the tooltip holds the reason uncut.
    EXPECT_EQ(row->toolTip().toStdString(), reason);
    EXPECT_EQ(title(item(stt(), "Model:")), "Model: failed (cannot create the model folder)");
    EXPECT_EQ(item(stt(), "Model:")->toolTip().toStdString(), reason);
    EXPECT_EQ(title(item(search(), "VLM:")), "VLM: failed (cannot create the model folder)");
    EXPECT_EQ(title(item(agent(), "Planner:")), "Planner: failed (cannot create the model folder)");
    EXPECT_EQ(item(agent(), "Planner:")->toolTip().toStdString(), reason);
    // QMenu does not show the tooltips of its actions unless this is switched on, and the full
    // reason would then never be seen.
    for (QMenu* menu : {stt(), search(), agent()}) EXPECT_TRUE(menu->toolTipsVisible());

    // A short reason is shown whole and needs no tooltip; the next state clears it.
    input.engineStatuses = {{SpeechToTextBackend::whisper, ModelStatus::failed("the connection was cut — try again")}};
    input.modelStatuses[FeatureID::speechToText] = ModelStatus::failed("the connection was cut — try again");
    render();
    EXPECT_EQ(title(item(stt(), "Whisper")), "Whisper (on-device)  —  ⚠ failed (the connection was cut — try again)");
    // For an action without a tooltip Qt returns one derived from its text, never an empty string.
    // Equality with the icon text, derived in the same way, is therefore the sign that the earlier
    // tooltip was cleared.
    EXPECT_EQ(item(stt(), "Whisper")->toolTip(), item(stt(), "Whisper")->iconText()) << "no tooltip of its own";
    EXPECT_EQ(item(stt(), "Model:")->toolTip(), item(stt(), "Model:")->iconText());
}

TEST_F(MenuBarControllerTest, PermissionRowsFollowTheFeatureAndItsMissingPermissions) {
    auto& config = input.state.configuration;
    config.speechToText.enabled = true;
    config.windowSearch.enabled = false;
    config.agent.enabled = true;
    // Three situations side by side: speech is on and lacks permissions, the agent is on and lacks
    // none, and window search is off with no entry.
    input.missing = {{FeatureID::speechToText, {Permission::accessibility, Permission::microphone}},
                     {FeatureID::agent, {}}};
    render();

    QAction* mic = item(stt(), "⚠ Grant Microphone…");
    ASSERT_NE(mic, nullptr);
    EXPECT_TRUE(mic->isEnabled());
    // A feature that is switched off makes no claim about its permission: the row shows a dash and
    // cannot be clicked.
    EXPECT_EQ(title(item(search(), "Screen Recording")), "Screen Recording: —");
    EXPECT_FALSE(item(search(), "Screen Recording")->isEnabled());
    // An empty set of missing permissions reads as granted, and the row is disabled because
    // nothing is left to request.
    EXPECT_EQ(title(item(agent(), "Screen Recording")), "Screen Recording: granted ✓");
    EXPECT_FALSE(item(agent(), "Screen Recording")->isEnabled());
    EXPECT_EQ(title(item(agent(), "Mode:")), "Mode: dryRun");
    EXPECT_EQ(title(item(agent(), "Planner:")), "Planner: —");
}

TEST_F(MenuBarControllerTest, CommandsThatNeedARunningFeatureWaitForIt) {
    auto& config = input.state.configuration;
    config.windowSearch.enabled = true;
    config.agent.enabled = true;
    // Switched on is not the same as running. One feature waits for a permission and the other
    // failed to start, and both must keep their commands disabled.
    input.runStates = {{FeatureID::windowSearch, FeatureRunState::gated({Permission::screenRecording})},
                       {FeatureID::agent, FeatureRunState::failedToStart()}};
    render();
    EXPECT_FALSE(item(search(), "Search Windows…")->isEnabled());
    EXPECT_FALSE(item(search(), "Search Windows by Voice…")->isEnabled());
    EXPECT_FALSE(item(agent(), "Run Agent Goal…")->isEnabled());
    // The kill-switch does not wait for the run state: it can be used even though the agent failed
    // to start.
    EXPECT_TRUE(item(agent(), "Abort (kill-switch)")->isEnabled());

    input.runStates[FeatureID::windowSearch] = FeatureRunState::running();
    input.runStates[FeatureID::agent] = FeatureRunState::running();
    render();
    EXPECT_TRUE(item(search(), "Search Windows…")->isEnabled());
    EXPECT_TRUE(item(search(), "Search Windows by Voice…")->isEnabled());
    EXPECT_TRUE(item(agent(), "Run Agent Goal…")->isEnabled());
    EXPECT_TRUE(item(agent(), "Show Screen Inventory")->isEnabled());
}

TEST_F(MenuBarControllerTest, VisionModelRowsFollowTheCatalogueAndTheDescribeBackend) {
    const auto models = VLMModelCatalog::models(ModelModality::vision);
    ASSERT_FALSE(models.empty());
    // Takes the first catalogue entry of each kind. The test cannot do without a supported one,
    // while an unsupported one is checked only if the catalogue has it.
    std::optional<VLMModelSpec> supported;
    std::optional<VLMModelSpec> unsupported;
    for (const auto& model : models) {
        if (model.runtimeSupported && !supported) supported = model;
        if (!model.runtimeSupported && !unsupported) unsupported = model;
    }
    ASSERT_TRUE(supported);
    auto& search = input.state.configuration.windowSearch;
    search.enabled = true;
    search.vlmModel = supported->repoID;
    // The local reference named search hides the fixture's method of the same name, hence the
    // explicit this.
    QMenu* vlm = submenu(this->search(), "VLM Model");
    // Nothing has been rendered yet, so the model rows must already exist once the controller is
    // made, one for each catalogue entry.
    ASSERT_EQ(vlm->actions().size(), static_cast<qsizetype>(models.size()));

    // The Models pane's row for the chosen model, with the status the feature reports.
    const auto paneRow = [&](const ModelStatus& status) {
        for (const auto& descriptor : ModelCatalog::descriptors(input.state.configuration))
            if (descriptor.modality == ModelModality::vision && descriptor.category == BackendCategory::mlx)
                return ModelManagerRenderer::row(ModelInfo{descriptor, status, 0}, true, {});
        // Reached only if no descriptor matches. The failure is recorded here because the empty
        // row returned next would not explain itself.
        ADD_FAILURE() << "no on-device vision row";
        return ModelRow{};
    };
    // Text recognition's status while it describes; the model's own while the on-device model does.
    for (const auto describe : {WindowSearchConfiguration::DescribeBackend::vurOnly,
                                WindowSearchConfiguration::DescribeBackend::onDeviceVLM}) {
        SCOPED_TRACE(std::string(enumName(describe)));
        search.describeBackend = describe;
        input.modelStatuses[FeatureID::windowSearch] = ModelStatus::ready();
        render();
        QAction* selected = item(vlm, supported->displayName);
        EXPECT_TRUE(selected->isChecked());
        // The status passed in does not matter here, as only the reason for being unavailable is
        // read. That reason depends on the build, so the branches below let the same test hold
        // with and without the on-device runtime.
        const auto pane = paneRow(ModelStatus::notDownloaded());
        if (pane.unavailableReason) {
            // The pane says this build cannot run it: the menu neither offers it nor calls it ready.
            EXPECT_FALSE(selected->isEnabled());
            EXPECT_EQ(title(selected), supported->displayName + " — not in this build");
        } else if (describe == WindowSearchConfiguration::DescribeBackend::vurOnly) {
            // The ready status belongs to text recognition in this mode, so the model's row must
            // not borrow it: the title stays bare.
            EXPECT_FALSE(selected->isEnabled());
            EXPECT_EQ(title(selected), supported->displayName);
        } else {
            EXPECT_TRUE(selected->isEnabled());
            EXPECT_EQ(title(selected), supported->displayName + "  —  ✓ ready");
        }
    }
    if (unsupported) {
        QAction* soon = item(vlm, unsupported->displayName);
        EXPECT_EQ(title(soon), unsupported->displayName + " — coming soon");
        EXPECT_FALSE(soon->isEnabled());
    }
    // The loop has left the on-device model as the describing backend, so this status is the
    // model's own.
    input.modelStatuses[FeatureID::windowSearch] = ModelStatus::notDownloaded();
    render();
    EXPECT_EQ(title(item(this->search(), "VLM:")), "VLM: not downloaded");
}

TEST_F(MenuBarControllerTest, ItemsReportTheRequestedValueAndLeaveTheirTickToTheNextRender) {
    // All callbacks write to one list, so the final comparison covers the order and number of
    // calls as well as their values.
    std::vector<std::string> calls;
    controller.onToggleMove = [&](bool v) { calls.push_back(std::string("move ") + (v ? "on" : "off")); };
    controller.onToggleZoneKind = [&](ZoneKind k, bool on) {
        calls.push_back("zone " + std::string(enumName(k)) + (on ? " on" : " off"));
    };
    controller.onSetSideFraction = [&](SideFraction f) { calls.push_back("side " + std::string(enumName(f))); };
    controller.onSetAnchor = [&](Anchor a) { calls.push_back("anchor " + std::string(enumName(a))); };
    controller.onSetSTTBackend = [&](SpeechToTextBackend b) { calls.push_back("engine " + std::string(enumName(b))); };
    controller.onSetDescribeBackend = [&](WindowSearchConfiguration::DescribeBackend b) {
        calls.push_back("describe " + std::string(enumName(b)));
    };
    controller.onGrantPermission = [&](Permission p) { calls.push_back("grant " + std::string(enumName(p))); };
    controller.onSetVlmModel = [&](std::string id) { calls.push_back("vlm " + id); };
    controller.onRequestAccessibility = [&] { calls.push_back("accessibility"); };
    controller.onOpenConfig = [&] { calls.push_back("open config"); };
    controller.onShowAbout = [&] { calls.push_back("about"); };
    controller.onQuit = [&] { calls.push_back("quit"); };
    // Rows of switched-off features are disabled and fire nothing: switch them on.
    input.state.configuration.speechToText.enabled = true;
    // Hyper mode disables the engine rows, so it has to be off for the engine click below to
    // count.
    input.state.configuration.speechToText.hyperMode = false;
    input.state.configuration.windowSearch.enabled = true;
    // Vision model rows are enabled only while the on-device model describes.
    input.state.configuration.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::onDeviceVLM;
    // The grant row that is clicked below appears only for a missing permission.
    input.missing = {{FeatureID::speechToText, {Permission::microphone}}};
    render();
    // The loop does not stop at a match, so this ends up as the last supported model of the
    // catalogue.
    std::optional<VLMModelSpec> model;
    for (const auto& m : VLMModelCatalog::models(ModelModality::vision))
        if (m.runtimeSupported) model = m;
    ASSERT_TRUE(model);

    QAction* move = item(root(), "Move  (");
    // Move is ticked, so the click asks for off. Qt flips the tick of a checkable action by itself
    // when it is triggered, so the controller has to put it back for the next check to hold.
    move->trigger();
    EXPECT_TRUE(move->isChecked());  // unchanged until the configuration comes back
    item(submenu(root(), "Snapping"), "Quarters")->trigger();
    item(submenu(submenu(root(), "Snapping"), "Side Size"), "Quarter (¼)")->trigger();
    item(submenu(root(), "Resize Anchor"), "Nearest Corner")->trigger();
    item(stt(), "Remote API")->trigger();
    item(search(), "VLM via local API")->trigger();
    item(stt(), "⚠ Grant Microphone…")->trigger();
    // A vision model this build cannot run is a disabled row: it fires nothing.
    QAction* vlmRow = item(submenu(search(), "VLM Model"), model->displayName);
    // Asks the same rule that the menu is expected to follow, since the answer differs between
    // builds.
    const bool runsHere = VlmMenuRow::availability(model) == VlmRowAvailability::runs;
    EXPECT_EQ(vlmRow->isEnabled(), runsHere);
    // Triggering a disabled action does nothing in Qt, so the call can be made in either case.
    vlmRow->trigger();
    item(root(), "Accessibility:")->trigger();
    item(root(), "Open Config File…")->trigger();
    item(root(), "About ")->trigger();
    item(root(), "Quit ")->trigger();
    item(root(), "Settings…")->trigger();  // no callback set: nothing happens

    std::vector<std::string> expected{"move off",         "zone quarters off", "side quarter", "anchor nearestCorner",
                                      "engine remoteAPI", "describe localAPI", "grant microphone", "accessibility",
                                      "open config",      "about",             "quit"};
    // Seven calls come before the vision row, from the move toggle to the microphone grant, so its
    // entry belongs at index 7, just ahead of "accessibility".
    if (runsHere) expected.insert(expected.begin() + 7, "vlm " + model->repoID);
    EXPECT_EQ(calls, expected);
    // The click only asks for the permission. The tick waits for a render that reports it as
    // granted.
    EXPECT_FALSE(item(root(), "Accessibility:")->isChecked());
}

TEST_F(MenuBarControllerTest, ChordEditorRowsFlipOneModifier) {
    std::vector<Modifier> reported;
    // The callback receives the whole resulting chord, not the modifier that was clicked.
    controller.onSetResizeChord = [&](Modifier m) { reported.push_back(m); };
    input.state.configuration.resizeChord = Chord(Modifier::control | Modifier::command);
    render();

    QMenu* editor = submenu(root(), "Resize Chord");
    item(editor, "Super")->trigger();
    item(editor, "Shift")->trigger();
    // Both clicks start from the rendered chord, Ctrl+Super. The first takes Super away and leaves
    // Ctrl. The second adds Shift to the original pair, so Super is back in its result: the first
    // click has changed nothing in the menu.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], Modifier::control);
    EXPECT_EQ(reported[1], Modifier::control | Modifier::shift | Modifier::command);
    EXPECT_TRUE(item(editor, "Super")->isChecked());
    EXPECT_FALSE(item(editor, "Shift")->isChecked());

    // An empty chord still needs a readable title, and no modifier row may stay ticked from the
    // render before.
    input.state.configuration.resizeChord = Chord();
    render();
    EXPECT_EQ(title(item(root(), "Resize Chord")), "Resize Chord: (none)");
    for (const QAction* row : editor->actions()) EXPECT_FALSE(row->isChecked());
}

TEST_F(MenuBarControllerTest, RecoveryItemsFollowTheirFlagsAtOnceAndAcrossRenders) {
    render();
    QAction* paste = item(stt(), "Paste Previous Dictation");
    EXPECT_FALSE(paste->isEnabled());
    // Takes effect without a render. The flag is no argument of render either, so the controller
    // has to remember it for the next one.
    controller.setPreviousDictationAvailable(true);
    EXPECT_TRUE(paste->isEnabled());
    render();
    EXPECT_TRUE(paste->isEnabled());
    // Each flag governs its own row: the comparison becomes available while the audio does not.
    controller.setPreviousComparisonAvailable(true);
    controller.setPreviousDictationAudioAvailable(false);
    EXPECT_TRUE(item(stt(), "Review Previous Transcript Choices…")->isEnabled());
    EXPECT_FALSE(item(stt(), "Reprocess Previous Audio")->isEnabled());
}

TEST_F(MenuBarControllerTest, OnlyTheTopLevelMenuReportsOpening) {
    int opened = 0;
    controller.onMenuWillOpen = [&] { ++opened; };
    // The signal is emitted by hand, which stands for opening the menu without needing a popup on
    // screen.
    emit stt()->aboutToShow();
    EXPECT_EQ(opened, 0);
    emit root()->aboutToShow();
    EXPECT_EQ(opened, 1);
}

// The menu's settings commands through the wiring: what reaches the coordinator.
class MenuWiringTest : public MenuBarControllerTest {
protected:
    // The wiring gets a way to read the current configuration and a way to send an edited one.
    // Sent configurations are only collected and never written back to the current one, so each
    // command in a test starts from the same values.
    void SetUp() override {
        wireConfigurationEdits(
            controller, [this] { return current; }, [this](Configuration c) { sent.push_back(std::move(c)); });
        input.state.configuration = current;
        render();
    }

    // Changing this reaches the wiring at once through the getter. The menu shows it only after it
    // is copied into the render input and rendered.
    Configuration current = Configuration::defaultValue();
    std::vector<Configuration> sent;
};

TEST_F(MenuWiringTest, UntickingAZoneKindKeepsTheOthers) {
    item(submenu(root(), "Snapping"), "Quarters")->trigger();
    ASSERT_EQ(sent.size(), 1u);
    // Quarters is ticked by default, so one click removes it. The other two kinds must survive,
    // and so must an unrelated setting such as the move chord.
    EXPECT_EQ(sent[0].snap.zones, (std::set<ZoneKind>{ZoneKind::halves, ZoneKind::maximize}));
    EXPECT_EQ(sent[0].moveChord, current.moveChord);
}

TEST_F(MenuWiringTest, UntickingTheLastModifierOfAChordSendsNothing) {
    // Super is the only modifier, so unticking it would leave an empty chord, and that edit is
    // dropped without a call.
    current.moveChord = Chord(Modifier::command);
    input.state.configuration = current;
    render();
    item(submenu(root(), "Move Chord"), "Super")->trigger();
    EXPECT_TRUE(sent.empty());
    // The dropped edit left the chord as it was, so adding Ctrl gives Ctrl+Super and not Ctrl
    // alone.
    item(submenu(root(), "Move Chord"), "Ctrl")->trigger();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].moveChord, Chord(Modifier::control | Modifier::command));
}

TEST_F(MenuWiringTest, ChoosingHotkeyModifiersClearsTheHotkeysKey) {
    current.speechToText.hotkey = HotKey{KeyCode::space, Modifier::control};
    input.state.configuration = current;
    render();
    // The hotkey is Ctrl with the space key. Ticking Shift gives Ctrl+Shift and drops the key, so
    // the result is made of modifiers alone.
    item(submenu(stt(), "Dictation Hotkey"), "Shift")->trigger();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].speechToText.hotkey.key.has_value());
    EXPECT_EQ(sent[0].speechToText.hotkey.modifiers, Modifier::control | Modifier::shift);
}

TEST_F(MenuWiringTest, EverySentConfigurationIsValidated) {
    // Not rendered again: the wiring has to fetch the configuration at the moment of the click to
    // meet this value at all.
    current.minimumWindowSize = {1, 1};  // out of range: the edit repairs it on the way
    item(root(), "Resize  (")->trigger();
    item(stt(), "Enabled")->trigger();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].resizeEnabled);
    EXPECT_TRUE(sent[1].speechToText.enabled);
    // Both edits began from the same invalid size, so each has to repair it independently. Neither
    // can rely on the other's result.
    for (const auto& c : sent) EXPECT_TRUE(c.isValid());
}

}  // namespace
using namespace app_unit_MenuBarControllerTests;
}  // namespace quorlane
