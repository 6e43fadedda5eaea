/*
 * Drives the real settings window through its controller on top of the coordinator harness. A test
 * changes a widget, or the settings file, and then checks both the coordinator's configuration and
 * what the widgets show, because an edit travels from the widget through the model to the
 * coordinator and comes back validated. Other tests take the native window away, during a file
 * dialog as well, and check what the controller keeps, deletes or makes again. Since much of this
 * happens in the event loop, many checks depend on whether events have been processed before them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>

#include "../AppTestApplication.hpp"
#include "CoordinatorHarness.hpp"
#include "ScriptedWindowDestruction.hpp"
#include "agent/AgentPlannerPrompt.hpp"
#include "app/settings/CatalogModelPicker.hpp"
#include "app/settings/DenylistEditor.hpp"
#include "app/settings/DictationSettingsView.hpp"
#include "dictation/SpeechEngineCapabilities.hpp"
#include "app/settings/GesturesSettingsView.hpp"
#include "app/settings/ModifierEditor.hpp"
#include "app/settings/NumericSettingField.hpp"
#include "app/settings/SettingsPaneWidget.hpp"
#include "app/settings/SettingsWindow.hpp"
#include "app/settings/SettingsWindowController.hpp"
#include "app/settings/SystemPromptEditor.hpp"
#include "app/settings/dictation/DictationAppProfilesEditor.hpp"
#include "app/settings/dictation/DictationAppProfilesManager.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Json.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "support/TempDir.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {
namespace app_SettingsWindowTests {

// The watch reads the file on a thread of its own; this waits for a look and for the main
// thread's taking in of what it found.
void lookAtFile(SettingsWindowController& controller) {
    // The result is taken in on the main thread, so this has to process events while it waits;
    // sleeping would never let the look finish. The one-minute limit turns a hung look into a
    // failed test instead of a stuck run.
    const auto settle = [&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (controller.fileIntakeRunning() && std::chrono::steady_clock::now() < giveUp)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(controller.fileIntakeRunning()) << "a look at the settings file never ended";
    };
    settle();  // one started by the watch
    controller.takeInFileEdit();
    // No race here: a look counts as ended only after the main thread has taken it in, and no
    // events have been processed since the call.
    EXPECT_TRUE(controller.fileIntakeRunning());  // the look runs off the main thread
    settle();
}

class SettingsWindowTest : public test::CoordinatorHarness {
protected:
    // Qt needs a QApplication before the first widget is made.
    void SetUp() override { test::qtApplication(); }

    std::unique_ptr<SettingsWindowController> controllerFor(const std::shared_ptr<AppCoordinator>& coordinator,
                                                            std::optional<std::filesystem::path> file = std::nullopt) {
        SettingsWindowController::Options options;
        options.configurationFile = std::move(file);
        // The callback writes to the harness's desktop through this, so a controller must not
        // outlive the fixture. The tests keep theirs as locals, which go first.
        options.setLoginItem = [this](bool on) { desktop->loginItem = on; };
        return std::make_unique<SettingsWindowController>(coordinator, std::move(options));
    }

    // A controller whose windows' destruction `destruction` reports.
    static std::unique_ptr<SettingsWindowController> controllerWatchedBy(
        const std::shared_ptr<AppCoordinator>& coordinator, std::shared_ptr<WindowDestructionWatching> destruction) {
        SettingsWindowController::Options options;
        options.setLoginItem = [](bool) {};
        options.windowDestruction = std::move(destruction);
        return std::make_unique<SettingsWindowController>(coordinator, std::move(options));
    }

    // Returns the first descendant of that type whose text matches exactly, or nullptr. The
    // ellipsis and spacing of a label therefore count, and rewording a label in a pane breaks the
    // tests that look it up.
    template <class W>
    static W* find(QWidget* root, const QString& text) {
        // The requires test lets this compile for a widget type without text(); such a type simply
        // finds nothing.
        for (auto* w : root->findChildren<W*>())
            if constexpr (requires { w->text(); })
                if (w->text() == text) return w;
        return nullptr;
    }

    static QStringList sidebarTitles(SettingsWindow& window) {
        QStringList titles;
        for (int i = 0; i < window.sidebar()->count(); ++i) titles << window.sidebar()->item(i)->text();
        return titles;
    }
};

TEST_F(SettingsWindowTest, SidebarListsThePanesOfTheRegisteredFeatures) {
    registerAgent = false;
    auto coordinator = running(false, false, false);
    auto controller = controllerFor(coordinator);
    controller->show();
    auto* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Quorlane Settings");
    // No Agent row, since that feature is not registered here. The vision pane carries the title
    // Search.
    EXPECT_EQ(sidebarTitles(*window), (QStringList{"General", "Gestures", "Dictation", "Search", "Models"}));
    EXPECT_TRUE(window->toolbar()->isVisibleTo(window));
    EXPECT_EQ(window->shownPane(), SettingsPane::general);

    // A pane that does not exist is shown as General, with no row highlighted.
    controller->show(SettingsPane::agent);
    EXPECT_EQ(window->shownPane(), SettingsPane::general);
    EXPECT_EQ(window->sidebar()->currentRow(), -1);
    // Row 1 is Gestures in the list above. A choice in the sidebar must reach the navigation and,
    // from there, the pane that is shown.
    window->sidebar()->setCurrentRow(1);
    EXPECT_EQ(controller->navigation().selection(), SettingsPane::gestures);
    EXPECT_EQ(window->shownPane(), SettingsPane::gestures);

    // Twice shown, one refresh; closing stops it and detaches from the coordinator.
    EXPECT_TRUE(controller->refreshingDiagnostics());
    window->close();
    EXPECT_FALSE(controller->refreshingDiagnostics());
    // Shown without a pane, the window keeps the last selection, so it returns on Gestures and not
    // on General.
    controller->show();
    EXPECT_EQ(window, controller->window());  // the same window again
    EXPECT_EQ(window->shownPane(), SettingsPane::gestures);
}

// Another client destroyed the native window: the window counts as closed and the next show makes
// a new one, on the same models and sidebar selection.
TEST_F(SettingsWindowTest, AWindowDestroyedByAnotherClientIsMadeAnewAtTheNextShow) {
    auto coordinator = running(true, true, false);
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    auto controller = controllerWatchedBy(coordinator, destruction);
    controller->show(SettingsPane::gestures);
    // A QPointer turns null when its widget is deleted, which is how the tests tell a window that
    // was let go from one that is really gone.
    QPointer<SettingsWindow> first = controller->window();
    ASSERT_TRUE(first);
    // The watch is keyed by the native window id, so this is the id under which the controller
    // must have registered its callback.
    const auto native = static_cast<std::uint64_t>(first->winId());
    ASSERT_TRUE(destruction->watched.contains(native));
    EXPECT_TRUE(controller->refreshingDiagnostics());

    // The scripted watch removes the entry before calling it, then processes events, so whatever
    // the callback posts to the main thread has run when this returns.
    destruction->destroy(native);
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_FALSE(controller->refreshingDiagnostics()) << "closed";
    // The controller lets go of the window at once, but the widgets are deleted later from the
    // event loop, so this has to be waited for.
    EXPECT_TRUE(test::runLoopUntil([&] { return first.isNull(); })) << "the dead window's widgets go";

    controller->show();
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->shownPane(), SettingsPane::gestures);
    // The replacement has a native window of its own, and it must be watched as well or a second
    // loss would go unnoticed.
    EXPECT_TRUE(destruction->watched.contains(static_cast<std::uint64_t>(controller->window()->winId())));
    // A late report about the old window changes nothing.
    destruction->watched[native] = [] {};
    destruction->destroy(native);
    EXPECT_NE(controller->window(), nullptr);
}

// The window is lost while its file dialog runs (a nested loop, the pane's code waiting under it
// on the stack): the dialog ends as cancelled, the pane's code after it runs on live widgets, the
// old window goes only after, and a window reopened before it goes keeps its sidebar working.
TEST_F(SettingsWindowTest, AWindowLostWhileItsFileDialogRunsEndsTheDialogAndGoesAfterIt) {
    auto coordinator = running(true, true, false);
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    auto controller = controllerWatchedBy(coordinator, destruction);
    controller->show(SettingsPane::dictation);
    QPointer<SettingsWindow> first = controller->window();
    ASSERT_TRUE(first);
    const auto native = static_cast<std::uint64_t>(first->winId());
    // The text must match the button's label to the letter, including the single ellipsis
    // character.
    auto* import = find<QPushButton>(first, QStringLiteral("Import vocabulary\u2026"));
    ASSERT_NE(import, nullptr);

    // The flags are filled inside the dialog's loop and checked after the click returns, when the
    // stack is back in the test body.
    bool dialogRan = false;
    bool endedAsCancelled = false;
    bool reopened = false;
    // Queued before the click, because the click does not return until the dialog has ended.
    QTimer::singleShot(0, [&] {  // runs in the file dialog's own loop
        QPointer<QDialog> dialog;
        // The dialog is looked up as a visible child of the window, so this depends on it being a
        // Qt widget and not one drawn by the desktop.
        for (auto* shown : first->findChildren<QDialog*>())
            if (shown->isVisible()) dialog = shown;
        dialogRan = dialog != nullptr;
        destruction->destroy(native);
        // The dialog may already be deleted here, which leaves the QPointer null; the flag then
        // stays false and the test fails without touching freed memory.
        endedAsCancelled = dialog && !dialog->isVisible();
        // Reopened at once, while the old window still waits for its dialog's loop to return.
        controller->show(SettingsPane::general);
        reopened = controller->window() != nullptr && controller->window() != first;
    });
    import->click();  // returns once the dialog's exec does
    EXPECT_TRUE(dialogRan);
    EXPECT_TRUE(endedAsCancelled);
    EXPECT_TRUE(reopened);
    // Still alive although it was released, because the code that opened the dialog was on the
    // stack until the click returned. No events have been processed between that return and this
    // check.
    EXPECT_TRUE(first) << "not deleted under the dialog's caller";
    QApplication::processEvents();
    EXPECT_FALSE(first) << "gone once no loop of its own runs";

    auto* second = controller->window();
    ASSERT_NE(second, nullptr);
    // The second window was opened while the first still existed, and both were given the same
    // navigation. Deleting the first must not cut the second one's sidebar off from it.
    second->sidebar()->setCurrentRow(1);
    EXPECT_EQ(second->shownPane(), SettingsPane::gestures) << "the old window left the new one's navigation alone";

    // A window lost while its dialog runs goes with the controller if that goes first.
    const auto nativeSecond = static_cast<std::uint64_t>(second->winId());
    QPointer<SettingsWindow> held = second;
    auto* exportButton = find<QPushButton>(second, QStringLiteral("Export vocabulary\u2026"));
    // The second window was opened on General, so its dictation pane may not have been built yet.
    // Showing that pane makes the button findable.
    if (!exportButton) {
        controller->show(SettingsPane::dictation);
        exportButton = find<QPushButton>(second, QStringLiteral("Export vocabulary\u2026"));
    }
    ASSERT_NE(exportButton, nullptr);
    // The loss again happens inside the dialog's loop, but this time no events are processed
    // afterwards, so the released window is still waiting to be deleted when the controller goes.
    QTimer::singleShot(0, [&] { destruction->destroy(nativeSecond); });
    exportButton->click();
    EXPECT_TRUE(held);
    // The controller's destructor must delete that window itself, since its turn in the event loop
    // has not come.
    controller.reset();
    EXPECT_FALSE(held) << "the controller's destructor deletes what it released";
}

// A close the window receives (the window manager's close button, Alt+F4) is a close: the
// toolkit drops the native window, no loss is reported for it, and the same window comes back.
TEST_F(SettingsWindowTest, AWindowClosedByThePersonIsKeptAndReused) {
    auto coordinator = running(true, true, false);
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    auto controller = controllerWatchedBy(coordinator, destruction);
    controller->show();
    QPointer<SettingsWindow> first = controller->window();
    const auto native = static_cast<std::uint64_t>(first->winId());
    // Copied before the close, because closing removes the entry from the watch. Calling the copy
    // later plays a report that was already on its way when the watch was dropped.
    auto report = destruction->watched.at(native);
    first->close();
    EXPECT_FALSE(controller->refreshingDiagnostics());
    EXPECT_FALSE(destruction->watched.contains(native)) << "the dropped native window is no longer watched";
    report();  // the destruction of the dropped window, reported late
    QApplication::processEvents();
    EXPECT_EQ(controller->window(), first.data()) << "not taken for lost";

    controller->show();
    EXPECT_EQ(controller->window(), first.data());
    EXPECT_TRUE(first->isVisible());
    // internalWinId gives the id without creating a native window, unlike winId. The check would
    // otherwise bring about the very window it is looking for.
    EXPECT_TRUE(destruction->watched.contains(static_cast<std::uint64_t>(first->internalWinId())))
        << "the new native window is watched";
}

TEST_F(SettingsWindowTest, GesturesWriteThroughTheCoordinatorAndShowTheStoredValues) {
    auto coordinator = running(false, false, false);
    auto controller = controllerFor(coordinator);
    controller->show(SettingsPane::gestures);
    auto* pane = controller->window()->paneWidget(SettingsPane::gestures);
    ASSERT_NE(pane, nullptr);

    auto* move = find<QCheckBox>(pane, "Move windows (drag with a chord)");
    ASSERT_NE(move, nullptr);
    // One click goes the whole way round: the coordinator stores the change, the model's copy
    // follows, and the box shows the stored value.
    move->click();
    EXPECT_FALSE(coordinator->currentConfiguration().moveEnabled);
    EXPECT_FALSE(controller->settings().config().moveEnabled);
    EXPECT_FALSE(store->saved.empty());
    EXPECT_FALSE(move->isChecked());

    // Same chord for both gestures: the warning shows; it goes when one gesture is off.
    auto* warning = pane->findChild<QLabel*>("chordClashWarning");
    ASSERT_NE(warning, nullptr);
    // The click above switched moving off, so it is switched on again here; the warning needs both
    // gestures active with equal chords.
    controller->settings().onUpdate([](Configuration& c) {
        c.moveEnabled = true;
        c.resizeChord = c.moveChord;
    });
    EXPECT_TRUE(warning->isVisibleTo(pane));
    // Asking for the left command key makes the two chords differ, and that alone clears the
    // warning. Neither gesture is switched off by this step.
    controller->settings().chordModifierSide([](Configuration& c) -> Chord& { return c.resizeChord; }, Modifier::command)
        .set(ModSide::left);
    EXPECT_FALSE(warning->isVisibleTo(pane));

    // An edge trigger button removes only its own zone kind; "center" survives.
    controller->settings().onUpdate([](Configuration& c) { c.snap.zones.insert(ZoneKind::center); });
    // The button stands for one member of the zone set. Center was added from outside and has to
    // survive the click, so the edit must erase maximize and not write a set built from the
    // buttons.
    auto* maximize = find<QPushButton>(pane, "Maximize");
    ASSERT_NE(maximize, nullptr);
    EXPECT_TRUE(maximize->isChecked());
    maximize->click();
    EXPECT_EQ(coordinator->currentConfiguration().snap.zones,
              (std::set<ZoneKind>{ZoneKind::halves, ZoneKind::quarters, ZoneKind::center}));
    EXPECT_FALSE(maximize->isChecked());
}

TEST_F(SettingsWindowTest, KeyEditorsNameTheKeysOfThisDesktop) {
    auto coordinator = running(true, true, true);
    auto controller = controllerFor(coordinator);
    // Every text a person reads in the panes with key editors: no other platform's key names.
    for (const auto paneKind : {SettingsPane::gestures, SettingsPane::vision, SettingsPane::dictation}) {
        controller->show(paneKind);
        auto* pane = controller->window()->paneWidget(paneKind);
        ASSERT_NE(pane, nullptr);
        // Collects labels, placeholders, and the faces, tooltips and menu entries of tool buttons,
        // since a key name can turn up in each of these.
        QStringList texts;
        for (auto* label : pane->findChildren<QLabel*>()) texts << label->text();
        for (auto* field : pane->findChildren<QLineEdit*>()) texts << field->placeholderText();
        for (auto* button : pane->findChildren<QToolButton*>()) {
            texts << button->text() << button->toolTip();
            if (button->menu())
                for (auto* action : button->menu()->actions()) texts << action->text();
        }
        // Option and Command count only as a whole text or directly before a colon or plus sign.
        // "Command+V" is caught, while a sentence with the words "Command line" is not.
        static const QRegularExpression foreign(QString::fromUtf8("[\u2303\u2325\u21E7\u2318]|^(Option|Command)$|\\b(Option|Command)[:+]|"
                                                                 "Globe|\\b[Bb]undle (id|identifier)\\b"));
        for (const auto& text : texts) EXPECT_FALSE(text.contains(foreign)) << text.toStdString();
    }

    // The move chord's keys by name; Fn is not offered, and one required by hand warns on its face
    // and in its menu, which only takes it off.
    controller->show(SettingsPane::gestures);
    ModifierEditor* editor = nullptr;  // no meta-object of its own: found by type
    for (auto* widget : controller->window()->paneWidget(SettingsPane::gestures)->findChildren<QWidget*>())
        if (!editor) editor = dynamic_cast<ModifierEditor*>(widget);
    ASSERT_NE(editor, nullptr);
    // Only the editor's own buttons count, not those of nested widgets. The hidden Fn button is
    // left out by the visibility test, which asks about the editor and so does not depend on the
    // window being on screen.
    auto visibleFaces = [&] {
        QStringList faces;
        for (auto* button : editor->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (button->isVisibleTo(editor)) faces << button->text();
        return faces;
    };
    EXPECT_EQ(visibleFaces(), (QStringList{"Ctrl", "Alt", "Shift", "Super"}));
    // Modifier::option is the key this desktop calls Alt, so requiring its right side must show as
    // "R Alt".
    controller->settings().chordModifierSide([](Configuration& c) -> Chord& { return c.moveChord; }, Modifier::option)
        .set(ModSide::right);
    controller->settings().chordModifierSide([](Configuration& c) -> Chord& { return c.moveChord; }, Modifier::fn)
        .set(ModSide::either);
    // The list follows the order in which the buttons were made: Alt is second and Fn is last.
    // Reordering them in the editor breaks the two lookups below.
    const auto buttons = editor->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
    auto* fn = buttons.back();
    EXPECT_EQ(buttons[1]->text(), "R Alt");
    editor->refresh();
    EXPECT_TRUE(fn->isVisibleTo(editor));
    EXPECT_EQ(fn->text(), QString::fromUtf8("Fn \u26A0"));
    // The menu opens with a line of explanation that can't be ticked. Filtering by checkable
    // leaves the real choices, and the only one is to take Fn off.
    QStringList fnChoices;
    for (auto* action : fn->menu()->actions())
        if (action->isCheckable()) fnChoices << action->text();
    EXPECT_EQ(fn->menu()->actions().front()->text(), ModifierEditor::fnUnavailableText());
    EXPECT_EQ(fnChoices, QStringList{"Not required"});
    for (auto* action : fn->menu()->actions())
        if (action->text() == "Not required") action->trigger();
    // Removing Fn must leave the rest of the chord alone: the right-hand Alt set earlier is still
    // on its button in the next check.
    EXPECT_FALSE(coordinator->currentConfiguration().moveChord.modifiers.contains(Modifier::fn));
    EXPECT_EQ(visibleFaces(), (QStringList{"Ctrl", "R Alt", "Shift", "Super"}));
}

TEST_F(SettingsWindowTest, ValuesComeBackValidated) {
    auto coordinator = running(false, false, true);
    auto controller = controllerFor(coordinator);
    controller->show(SettingsPane::agent);
    auto* pane = controller->window()->paneWidget(SettingsPane::agent);
    ASSERT_NE(pane, nullptr);
    // No meta-object of its own: found by name.
    auto* prompt = static_cast<SystemPromptEditor*>(pane->findChild<QWidget*>("systemPromptEditor"));
    ASSERT_NE(prompt, nullptr);
    // The reset link appears only while the stored prompt differs from the default, so it doubles
    // as a sign of what is stored.
    EXPECT_FALSE(prompt->resetLink()->isVisibleTo(pane));
    prompt->editor()->setPlainText("Say one action.");
    EXPECT_EQ(coordinator->currentConfiguration().agent.vlmPlanner.systemPrompt,
              std::string(AgentPlannerPrompt::system));  // typing alone commits nothing
    prompt->commit();
    EXPECT_EQ(coordinator->currentConfiguration().agent.vlmPlanner.systemPrompt, "Say one action.");
    EXPECT_TRUE(prompt->resetLink()->isVisibleTo(pane));
    // Emptied, validation stores the default again and the editor shows it.
    prompt->editor()->setPlainText("  \n");
    prompt->commit();
    EXPECT_EQ(coordinator->currentConfiguration().agent.vlmPlanner.systemPrompt, std::string(AgentPlannerPrompt::system));
    EXPECT_EQ(prompt->editor()->toPlainText().toStdString(), std::string(AgentPlannerPrompt::system));
    EXPECT_FALSE(prompt->resetLink()->isVisibleTo(pane));

    // The grounding model section is operable only with grounded targeting.
    auto* grounding = pane->findChild<QWidget*>("groundingModelSection");
    ASSERT_NE(grounding, nullptr);
    // Read instead of assumed, so the test holds whichever way the default is set.
    const bool grounded = coordinator->currentConfiguration().agent.vlmPlanner.grounded;
    EXPECT_EQ(grounding->isEnabled(), grounded);
    find<QCheckBox>(pane, "Use grounded targeting")->click();
    EXPECT_EQ(grounding->isEnabled(), !grounded);

    // A number field never clamps: validation does, and the box shows the stored value.
    auto field = std::make_unique<NumericSettingField>(
        "Minimum key time",
        controller->settings().bind<double>([](Configuration& c) -> double& { return c.speechToText.minimumKeyTime; }), 1,
        2, "seconds");
    // QLineEdit does not emit editingFinished for text set by code, so the tests emit it by hand
    // to play a person leaving the field.
    field->box()->setText("-3");
    emit field->box()->editingFinished();
    // The field passes -3 on as typed, and validation raises it to 0.
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.minimumKeyTime, 0.0);
    field->refresh();
    // The box formats numbers by locale, so the expected text is built the same way; a fixed "0.0"
    // would fail where the decimal sign is a comma.
    EXPECT_EQ(field->box()->text(), QLocale().toString(0.0, 'f', 1));
    // Text that is not a number must store nothing, so the value from before stays.
    field->box()->setText("soon");
    emit field->box()->editingFinished();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.minimumKeyTime, 0.0);
}

TEST_F(SettingsWindowTest, AHandEditOfTheFileShowsInTheOpenWindowWithWhatDecoded) {
    test::TempDir dir;
    const auto file = dir / "config.json";
    auto coordinator = running(false, false, false);
    auto controller = controllerFor(coordinator, file);
    controller->show(SettingsPane::gestures);
    auto* pane = controller->window()->paneWidget(SettingsPane::gestures);
    auto* resize = find<QCheckBox>(pane, "Resize windows");
    ASSERT_TRUE(resize->isChecked());

    // Starting from the current configuration makes resizeEnabled the only difference in the file,
    // so nothing else can explain the change that is seen.
    Configuration edited = coordinator->currentConfiguration();
    edited.resizeEnabled = false;
    dir.write("config.json", dumpJson(edited.toJson(), 2));
    lookAtFile(*controller);
    EXPECT_FALSE(coordinator->currentConfiguration().resizeEnabled);
    EXPECT_FALSE(resize->isChecked());

    // An edit with a value that does not decode: what decoded is taken in, the rest is named in
    // the window, and a save afterwards keeps the values that decoded.
    auto* notice = controller->window()->findChild<QLabel*>("fileNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisibleTo(controller->window()));
    // The gap is not text, so this one value fails to decode while resizeEnabled beside it is
    // fine. The notice names the value by its path, snap.gap.
    dir.write("config.json", R"({"resizeEnabled": true, "snap": {"gap": "wide"}})");
    lookAtFile(*controller);
    EXPECT_TRUE(coordinator->currentConfiguration().resizeEnabled);
    EXPECT_TRUE(resize->isChecked());
    EXPECT_TRUE(notice->isVisibleTo(controller->window()));
    EXPECT_TRUE(notice->text().contains("snap.gap")) << notice->text().toStdString();
    // A change made in the window after the edit must build on what was taken in from the file.
    // Building on an older copy would bring back resizeEnabled as false.
    find<QCheckBox>(pane, "Move windows (drag with a chord)")->click();
    EXPECT_TRUE(coordinator->currentConfiguration().resizeEnabled);

    // A half-written file changes nothing; a clean edit clears the notice.
    dir.write("config.json", "{\"resizeEnabled\": fal");
    lookAtFile(*controller);
    EXPECT_TRUE(coordinator->currentConfiguration().resizeEnabled);
    // The keys missing from this file are not an error, so the notice goes.
    dir.write("config.json", R"({"resizeEnabled": false})");
    lookAtFile(*controller);
    EXPECT_FALSE(coordinator->currentConfiguration().resizeEnabled);
    EXPECT_FALSE(notice->isVisibleTo(controller->window()));
}

// The notices about the file stay while they hold: the program's own save (which fires the watch)
// clears none of them; a problem of the store shows beside an edit's until it is over.
TEST_F(SettingsWindowTest, FileNoticesStayWhileTheyHold) {
    test::TempDir dir;
    const auto file = dir / "config.json";
    // This store writes the real file and is the one given to the controller. It hides the
    // harness's member of the same name, which goes on recording the coordinator's saves, so the
    // file changes only where this test writes it.
    auto store = std::make_shared<FileConfigurationStore>(file);
    auto coordinator = running(false, false, false);
    SettingsWindowController::Options options;
    options.configurationFile = file;
    options.configurationStore = store;
    options.setLoginItem = [](bool) {};
    // Declared before the controller, whose callback holds a reference to it, so that it is
    // destroyed after the controller.
    std::vector<std::string> said;  // on screen outside the window (the tray)
    options.onFileNotice = [&](const std::string& text) { said.push_back(text); };
    auto controller = std::make_unique<SettingsWindowController>(coordinator, std::move(options));
    controller->show(SettingsPane::gestures);
    auto* notice = controller->window()->findChild<QLabel*>("fileNotice");
    ASSERT_NE(notice, nullptr);

    // Text that cannot be read: said with the path and the place, left as written, nothing taken.
    const std::string broken = "{\"resizeEnabled\": false,}";
    dir.write("config.json", broken);
    lookAtFile(*controller);
    EXPECT_TRUE(coordinator->currentConfiguration().resizeEnabled);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(file.string()), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("line 1, column 24: a trailing comma"), std::string::npos) << said[0];
    EXPECT_TRUE(notice->text().contains("trailing comma"));
    // The file must not be tidied or overwritten while it can't be read, or the person's edit
    // would be lost.
    EXPECT_EQ(dir.read("config.json"), broken);

    dir.write("config.json", R"({"resizeEnabled": false, "snap": {"gap": "wide"}})");
    lookAtFile(*controller);
    EXPECT_FALSE(coordinator->currentConfiguration().resizeEnabled);
    ASSERT_TRUE(notice->isVisibleTo(controller->window()));
    EXPECT_TRUE(notice->text().contains("snap.gap"));
    // A second notice, because the problem is a different one. It names the value that did not
    // decode, as the label in the window does.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("snap.gap"), std::string::npos) << said[1];
    EXPECT_NE(dir.read("config.json").find("\"wide\""), std::string::npos);

    // The save writes to the watched file, so the next look sees the program's own output. The
    // undecoded "wide" must still be in the file after it, which is why the notice stays true and
    // stays up.
    ASSERT_TRUE(store->save(coordinator->currentConfiguration()));
    lookAtFile(*controller);
    EXPECT_TRUE(notice->isVisibleTo(controller->window()));
    EXPECT_TRUE(notice->text().contains("snap.gap"));

    // Looking again at the same problem must not announce it again, or each save would repeat the
    // message outside the window.
    EXPECT_EQ(said.size(), 2u);  // each notice once
    EXPECT_NE(dir.read("config.json").find("\"wide\""), std::string::npos);
    controller->setStoreProblem("Settings could not be saved: " + file.string());
    EXPECT_TRUE(notice->text().contains("snap.gap"));
    EXPECT_TRUE(notice->text().contains("could not be saved"));
    // Ending the store's problem takes away only its own part of the text. The notice about the
    // edit still holds, so the label remains visible.
    controller->setStoreProblem(std::nullopt);
    EXPECT_FALSE(notice->text().contains("could not be saved"));
    EXPECT_TRUE(notice->isVisibleTo(controller->window()));
}

TEST_F(SettingsWindowTest, CatalogModelPickerChoosesACatalogueRowOrACustomId) {
    auto coordinator = running(false, true, false);
    auto controller = controllerFor(coordinator);
    auto& settings = controller->settings();
    // This picker stands outside the window, so nothing redraws it when the settings change; the
    // test calls refresh itself further down.
    CatalogModelPicker picker("Vision model",
                              settings.bind<std::string>([](Configuration& c) -> std::string& { return c.windowSearch.vlmModel; }),
                              ModelModality::vision);
    const auto options = CatalogModelChoice::catalog(ModelModality::vision);
    ASSERT_GE(picker.menu()->count(), 2);
    EXPECT_EQ(picker.menu()->itemText(picker.menu()->count() - 1), "Custom…");
    // Setting the index from code does not emit activated, which QComboBox keeps for a person's
    // choice, so the signal is sent by hand.
    picker.menu()->setCurrentIndex(picker.menu()->count() - 1);
    emit picker.menu()->activated(picker.menu()->count() - 1);
    // Choosing Custom clears the stored id at once and opens the text field for a new one.
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.vlmModel, "");
    EXPECT_FALSE(picker.field()->isHidden());
    // An id typed by hand that matches a catalogue row is stored like any other, but the refresh
    // recognises it: the menu moves to that row and the field hides.
    picker.field()->setText(QString::fromStdString(options[0].repoID));
    emit picker.field()->editingFinished();
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.vlmModel, options[0].repoID);
    picker.refresh();
    EXPECT_TRUE(picker.field()->isHidden());
    EXPECT_EQ(picker.menu()->currentIndex(), 0);
}

TEST_F(SettingsWindowTest, GeneralPaneLoginItemAndVersion) {
    auto coordinator = running(false, false, false);
    auto controller = controllerFor(coordinator);
    controller->show();
    auto* pane = controller->window()->paneWidget(SettingsPane::general);
    ASSERT_NE(pane, nullptr);
    auto* login = find<QCheckBox>(pane, "Start at login");
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->isChecked());
    // The click runs the setLoginItem callback, which records the wish on the harness's desktop.
    // The model and the box must then agree with it.
    login->click();
    EXPECT_TRUE(desktop->loginItem);
    EXPECT_TRUE(controller->settings().startsAtLogin());
    EXPECT_TRUE(login->isChecked());
    const QString name = QString::fromStdString(AppIdentity::displayName());
    // The label is matched whole, so the two spaces on each side of the dot belong to the expected
    // text.
    EXPECT_NE(find<QLabel>(pane, name + "  \u00B7  " + QString::fromStdString(AppIdentity::version())), nullptr);
    EXPECT_NE(find<QPushButton>(pane, "About " + name + "\u2026"), nullptr);
}

TEST_F(SettingsWindowTest, SearchPaneThresholdsClampingAndDenyList) {
    auto coordinator = running(false, true, false);
    SettingsWindowController::Options options;
    // Mail is listed twice, and notes and calendar start in lower case, to test the menu's removal
    // of doubles and its sorting.
    options.runningApplications = [] {
        return std::vector<RunningApplication>{{"notes", "org.gnome.Notes"}, {"Mail", "org.gnome.Evolution"},
                                               {"calendar", "org.gnome.Calendar"}, {"Mail", "org.gnome.Evolution"}};
    };
    SettingsWindowController controller(coordinator, std::move(options));
    controller.show(SettingsPane::vision);
    auto* pane = controller.window()->paneWidget(SettingsPane::vision);
    ASSERT_NE(pane, nullptr);
    auto* confidence = static_cast<NumericSettingField*>(pane->findChild<QWidget*>("minimumConfidence"));
    auto* lead = static_cast<NumericSettingField*>(pane->findChild<QWidget*>("minimumLead"));
    ASSERT_TRUE(confidence && lead);
    // The thresholds matter only when a result is picked by confidence, so they are hidden until
    // that policy is chosen.
    EXPECT_FALSE(confidence->isVisibleTo(pane));
    controller.settings()
        .bind<WindowSearchConfiguration::AutoPickPolicy>(
            [](Configuration& c) -> WindowSearchConfiguration::AutoPickPolicy& { return c.windowSearch.autoPick; })
        .set(WindowSearchConfiguration::AutoPickPolicy::whenConfident);
    EXPECT_TRUE(confidence->isVisibleTo(pane));
    EXPECT_EQ(confidence->box()->text(), "80");
    EXPECT_EQ(lead->box()->text(), QLocale().toString(0.2, 'f', 2));
    // Out-of-range entries are brought to the nearest limit: 250 becomes 100 here, and 25 becomes
    // 10 for the lead below. The boxes show the corrected numbers without a refresh call, as they
    // belong to a pane of the window.
    confidence->box()->setText("250");
    emit confidence->box()->editingFinished();
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.autoPickConfidence, 100);
    EXPECT_EQ(confidence->box()->text(), "100");
    lead->box()->setText("25");
    emit lead->box()->editingFinished();
    EXPECT_EQ(lead->box()->text(), QLocale().toString(10.0, 'f', 2));

    // The deny list: typed with spaces, added trimmed at the end; the field empties.
    auto* denylist = static_cast<DenylistEditor*>(pane->findChild<QWidget*>("denylistEditor"));
    ASSERT_NE(denylist, nullptr);
    // The list has defaults of its own, so the test compares against a copy taken beforehand and
    // expects exactly one entry more.
    const auto before = coordinator->currentConfiguration().windowSearch.sensitiveBundleDenylist;
    denylist->manualField()->setText("  com.acme.app ");
    emit denylist->manualField()->returnPressed();
    auto after = before;
    after.push_back("com.acme.app");
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.sensitiveBundleDenylist, after);
    EXPECT_TRUE(denylist->manualField()->text().isEmpty());
    // The menu: running applications not listed, once each, by name without regard to case.
    emit denylist->addMenuButton()->menu()->aboutToShow();
    QStringList items;
    for (auto* action : denylist->addMenuButton()->menu()->actions()) items << action->text();
    // With regard to case Mail would come first, as capitals sort before small letters. Ignoring
    // case puts calendar ahead of it.
    EXPECT_EQ(items, (QStringList{"calendar  \u00B7  org.gnome.Calendar", "Mail  \u00B7  org.gnome.Evolution",
                                  "notes  \u00B7  org.gnome.Notes"}));
    // Entry 1 is Mail in the list just checked. What gets stored is its id and not the name shown.
    denylist->addMenuButton()->menu()->actions()[1]->trigger();
    EXPECT_EQ(coordinator->currentConfiguration().windowSearch.sensitiveBundleDenylist.back(), "org.gnome.Evolution");
}

TEST_F(SettingsWindowTest, DictationPaneConversionsAndEngineDependentRows) {
    // A half rounds up, and negative numbers become 0.
    EXPECT_EQ(DictationSettingsView::wholeAtLeastZero(12.5), 13);
    EXPECT_EQ(DictationSettingsView::wholeAtLeastZero(-3), 0);
    auto coordinator = running(true, false, false);
    auto controller = controllerFor(coordinator);
    controller->show(SettingsPane::dictation);
    auto* pane = controller->window()->paneWidget(SettingsPane::dictation);
    ASSERT_NE(pane, nullptr);
    auto* delay = static_cast<NumericSettingField*>(pane->findChild<QWidget*>("hotkeyStartDelay"));
    ASSERT_NE(delay, nullptr);
    // The box works in milliseconds while the configuration holds seconds: 350 typed is 0.35
    // stored.
    EXPECT_EQ(delay->box()->text(), "200");
    delay->box()->setText("350");
    emit delay->box()->editingFinished();
    EXPECT_DOUBLE_EQ(coordinator->currentConfiguration().speechToText.hotkeyStartDelay, 0.35);
    delay->box()->setText("-1");
    emit delay->box()->editingFinished();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.hotkeyStartDelay, 0.0);

    // Language: empty stores none, text is kept as typed (with its space); editable only for
    // engines that take a language.
    auto* language = pane->findChild<QLineEdit*>("language");
    ASSERT_NE(language, nullptr);
    language->setText(" de");
    emit language->editingFinished();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.language, std::optional<std::string>(" de"));
    language->setText("");
    emit language->editingFinished();
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.language, std::nullopt);
    // The expected state comes from the engine's capabilities and is not written out here, so the
    // test checks that the field follows them and not which engine takes a language.
    for (auto backend : {SpeechToTextBackend::appleSpeechAnalyzer, SpeechToTextBackend::parakeet}) {
        controller->settings().send([backend](Configuration& c) { c.speechToText.backend = backend; });
        EXPECT_EQ(language->isEnabled(), SpeechEngineCapabilities::forBackend(backend).canSelectLanguage());
    }
    // The consensus rows come with Hyper Mode.
    auto* composer = find<QLabel>(pane, "Automatic with 3+ credible results");
    ASSERT_NE(composer, nullptr);
    // Both directions matter: off first shows that the row is hidden, then on shows that it
    // appears without the pane being rebuilt.
    for (bool on : {false, true}) {
        controller->settings().send([on](Configuration& c) { c.speechToText.hyperMode = on; });
        EXPECT_EQ(composer->isVisibleTo(pane), on);
    }
}

TEST_F(SettingsWindowTest, ARedrawNeverRewritesTheTextUnderTheUser) {
    auto coordinator = running(true, false, false);
    auto controller = controllerFor(coordinator);
    controller->show(SettingsPane::dictation);
    auto* pane = controller->window()->paneWidget(SettingsPane::dictation);
    ASSERT_NE(pane, nullptr);
    auto* delay = static_cast<NumericSettingField*>(pane->findChild<QWidget*>("hotkeyStartDelay"))->box();
    auto* language = pane->findChild<QLineEdit*>("language");
    ASSERT_TRUE(delay && language);
    // Gives the field some text, so that selecting everything has something to select.
    controller->settings().send([](Configuration& c) { c.speechToText.language = "en-GB"; });

    // The person selects the whole text, the window redraws meanwhile, then they type over it.
    const auto typeOver = [&](QLineEdit* field, const QString& typed) {
        field->selectAll();
        controller->syncFromCoordinator();
        // Writing text into a line edit drops its selection, even when the text is the same. The
        // typed characters would then be added to the old ones instead of replacing them.
        EXPECT_EQ(field->selectedText(), field->text());
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
    };
    // Replacing 200 by 5 stores 0.005 seconds. Had the selection been lost, the 5 would have
    // joined the digits already there.
    typeOver(delay, "5");
    EXPECT_DOUBLE_EQ(coordinator->currentConfiguration().speechToText.hotkeyStartDelay, 0.005);
    typeOver(language, "de");
    EXPECT_EQ(coordinator->currentConfiguration().speechToText.language, std::optional<std::string>("de"));

    // Text being typed survives a redraw; the cursor stays where it was.
    language->setFocus();
    if (language->hasFocus()) {  // an offscreen window may not take focus
        // Puts the cursor behind "de" with nothing selected, so that typing makes "de-AT", which
        // has not been committed yet.
        language->end(false);
        QTest::keyClicks(language, "-AT");
        // Moved away from the end on purpose: rewriting the text would send the cursor to position
        // 5, so finding it still at 2 shows that the field was left alone.
        language->setCursorPosition(2);
        controller->syncFromCoordinator();
        EXPECT_EQ(language->text(), "de-AT");
        EXPECT_EQ(language->cursorPosition(), 2);
    }
}

TEST_F(SettingsWindowTest, TheWheelChangesADropDownOnlyOnceItHasFocus) {
    auto coordinator = running(true, false, false);
    auto controller = controllerFor(coordinator);
    controller->show(SettingsPane::dictation);
    auto* pane = controller->window()->paneWidget(SettingsPane::dictation);
    ASSERT_NE(pane, nullptr);
    QComboBox* box = nullptr;
    // A usable box must be enabled, have a second entry and stand on the first, or one step down
    // could not change it. The last match is the one kept.
    for (auto* candidate : pane->findChildren<QComboBox*>())
        if (candidate->isEnabled() && candidate->count() > 1 && candidate->currentIndex() == 0) box = candidate;
    ASSERT_NE(box, nullptr);
    // A real wheel event gives a wheel-focus control the focus before any filter sees it.
    box->ensurePolished();
    // StrongFocus takes focus by click and Tab but not by wheel. With a combo box's usual policy
    // the wheel itself would give it focus, and the guard would never hold.
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    // Plays one notch downwards over the middle of the box, with the event sent straight to it.
    const auto wheelDown = [box] {
        const QPointF at(box->width() / 2.0, box->height() / 2.0);
        QWheelEvent wheel(at, box->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(box, &wheel);
    };
    wheelDown();
    EXPECT_EQ(box->currentIndex(), 0);  // passed on to the pane's scroll area
    box->setFocus();
    if (box->hasFocus()) {  // an offscreen window may not take focus
        wheelDown();
        EXPECT_EQ(box->currentIndex(), 1);
    }

    // A sheet of the window (a dialog of its own) is guarded too.
    DictationAppProfilesEditor* profiles = nullptr;  // no meta-object of its own: found by type
    for (auto* widget : pane->findChildren<QWidget*>())
        if (!profiles) profiles = dynamic_cast<DictationAppProfilesEditor*>(widget);
    ASSERT_NE(profiles, nullptr);
    // The click returns with the sheet still open, so the sheet does not run a loop of its own
    // here and can be examined directly.
    profiles->button()->click();
    ASSERT_TRUE(profiles->sheet());
    // A profile is added so that the sheet has drop-downs to test.
    profiles->manager()->addProfile();
    QComboBox* picker = nullptr;
    for (auto* candidate : profiles->sheet()->findChildren<QComboBox*>())
        if (!picker && candidate->isVisibleTo(profiles->sheet()) && candidate->count() > 1) picker = candidate;
    ASSERT_NE(picker, nullptr);
    picker->ensurePolished();
    EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus);
    const int before = picker->currentIndex();
    const QPointF at(picker->width() / 2.0, picker->height() / 2.0);
    // Turns towards an entry that exists: down from the first, up from any other. At the end of
    // the list the index could not move anyway, and the check would prove nothing.
    QWheelEvent wheel(at, picker->mapToGlobal(at), {}, {0, before == 0 ? -120 : 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &wheel);
    EXPECT_EQ(picker->currentIndex(), before);
    profiles->manager()->doneButton()->click();
}

TEST_F(SettingsWindowTest, EveryPaneRendersAndIsKeptAsAPicture) {
    auto coordinator = running(true, true, true);
    auto controller = controllerFor(coordinator);
    controller->show();
    auto* window = controller->window();
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    // The list comes from the registered features, so a new pane is covered here as soon as it
    // becomes visible.
    for (SettingsPane pane : SettingsPanes::visible(controller->settings().registered())) {
        controller->show(pane);
        EXPECT_EQ(window->shownPane(), pane);
        // Lets pending layout and paint work finish, so that the picture shows the pane in its
        // final state.
        QApplication::processEvents();
        const auto file = artifacts / ("settings-offscreen-" + std::string(enumName(pane)) + ".png");
        // Stops the test on failure, because asking for the size of a file that was not written
        // would throw.
        ASSERT_TRUE(window->grab().save(QString::fromStdString(file.string())));
        // A rough lower limit that catches an empty or nearly empty picture; what the picture
        // shows is not compared with anything.
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }
}

}  // namespace app_SettingsWindowTests
using namespace app_SettingsWindowTests;
}  // namespace quorlane
