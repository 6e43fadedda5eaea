/*
 * Drives the dictation settings widgets over a real SettingsModel: the tests press buttons, emit
 * edit signals, and then read back both the widget and the configuration. An edit goes from a
 * control through the model's onUpdate to a copy of the Configuration, which Settings validates
 * and stores, so its effect can be checked on the next line. The microphone and readiness tests
 * swap the device, the speech engine and the timers for fakes. Their work runs on other threads,
 * so they pump events with waitFor until a state is reached, and advance the ManualClock only once
 * a timer is armed. Tests that build widgets call test::qtApplication() first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../AppTestApplication.hpp"
#include "ScriptedWindowDestruction.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/TranscriptTransformsEditor.hpp"
#include "app/settings/dictation/DictationAppProfileForm.hpp"
#include "app/settings/dictation/DictationAppProfilesEditor.hpp"
#include "app/settings/dictation/DictationAppProfilesManager.hpp"
#include "app/settings/dictation/DictationPracticeView.hpp"
#include "app/settings/dictation/DictationSettingsSections.hpp"
#include "app/settings/dictation/MicrophoneSettingsView.hpp"
#include "app/settings/dictation/SpeechReadinessView.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/Transcribing.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_DictationSettingsSectionsTests {

using namespace std::chrono_literals;

// A settings model wired the way the window controller wires it: every mutation is applied to a
// copy, validated and written back before the control's set returns.
struct Settings {
    SettingsModel model{Configuration::defaultValue()};
    int updates = 0;
    // With wired false, onUpdate stays unset: a mutation sent by a control then has nobody to
    // apply it, while setProfiles still works because it writes to the model directly.
    explicit Settings(bool wired = true) {
        if (!wired) return;
        // The lambda captures this, so a Settings object has to stay where it was constructed for
        // as long as its model is in use.
        model.onUpdate = [this](SettingsModel::Mutation mutation) {
            Configuration next = model.config();
            mutation(next);
            ++updates;
            // What is stored is the result of validated(), not what the control sent. A test
            // therefore reads what validation left; a profile with a blank name, for example,
            // would be gone.
            model.setConfig(next.validated());
        };
    }
    // Hands out a reference instead of a copy. A test that compares across a later edit takes its
    // own copy first, as the form tests do with stored and p.
    const std::vector<DictationAppProfile>& profiles() const { return model.config().speechToText.appProfiles; }
    // Writes straight to the model, past onUpdate and validated(). The profiles arrive exactly as
    // given, which lets a test plant values that a control could not produce.
    void setProfiles(std::vector<DictationAppProfile> profiles) {
        Configuration next = model.config();
        next.speechToText.appProfiles = std::move(profiles);
        model.setConfig(next);
    }
};

// The random id keeps profiles apart even when they share a name, as the three called "P" in the
// count test do. Match and overrides keep the defaults of DictationAppProfile.
DictationAppProfile profileNamed(std::string name, bool enabled = true) {
    DictationAppProfile p;
    p.id = UUID::random();
    p.name = std::move(name);
    p.enabled = enabled;
    return p;
}

// Keeps the order of the list, so comparing two results checks the order of the profiles as well
// as which ones are there.
std::vector<std::string> names(const std::vector<DictationAppProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.name);
    return out;
}

// Polls done() while running the event loop. A plain sleep would block the main thread, and
// results posted to it from worker threads would never be delivered. A condition that already
// holds returns true without processing an event; running past the limit returns false, which
// callers turn into a failure with ASSERT_TRUE.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        // The 10 caps in milliseconds how long a busy event queue can keep the loop from looking
        // at the condition and the time again.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Types into a line edit the way a user does, then leaves it.
void typeAndLeave(QLineEdit* field, const QString& text) {
    // setText emits textChanged but not textEdited, and it clears the modified flag. That is why
    // the flag is set after it and the two signals of a typing user are emitted by hand.
    field->setText(text);
    field->setModified(true);
    emit field->textEdited(text);
    emit field->editingFinished();
}

// The ASSERT_GE returns only from this helper. If the label is missing, the failure is recorded
// and the calling test goes on with the old choice.
void choose(QComboBox* combo, const QString& label) {
    const int index = combo->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so a
    // control listening for that signal needs it sent here.
    emit combo->activated(index);
}

// Saves a picture of the widget for people to look at. Nothing is compared with it: the helper
// fails only when the image cannot be written.
void keepPicture(QWidget* widget, const std::string& name, QSize size = {}) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    // A default QSize is -1 by -1 and so not valid, which selects adjustSize and the widget's own
    // preferred size.
    if (size.isValid()) widget->resize(size);
    else widget->adjustSize();
    // Lets pending resize and layout events run before the grab, so that the picture shows the new
    // size.
    QApplication::processEvents();
    ASSERT_TRUE(widget->grab().save(QString::fromStdString((artifacts / name).string())));
}

// ---------------------------------------------------------------- app profiles

TEST(DictationAppProfilesEditor, CountAndButtonFollowTheProfiles) {
    test::qtApplication();
    struct Case {
        std::vector<bool> enabled;
        const char* count;
        const char* button;
    };
    // The three cases cover an empty list, where the button offers to add, and lists with a mix of
    // states: false, true, false counts as "3 total, 1 enabled". A disabled profile still counts
    // toward the total and still turns the button into "Manage profiles…".
    for (const auto& c : {Case{{}, "None", "Add profile…"}, Case{{true, false}, "2 total, 1 enabled", "Manage profiles…"},
                          Case{{false, true, false}, "3 total, 1 enabled", "Manage profiles…"}}) {
        Settings settings;
        std::vector<DictationAppProfile> profiles;
        for (bool on : c.enabled) profiles.push_back(profileNamed("P", on));
        settings.setProfiles(profiles);
        DictationAppProfilesEditor editor(settings.model);
        EXPECT_EQ(editor.countLabel()->text(), c.count);
        EXPECT_EQ(editor.button()->text(), c.button);
    }
    // "Add profile…" only opens the manager; each opening starts with the first profile selected.
    Settings settings;
    // Declared after settings and therefore destroyed before it, taking the editor along while the
    // model the editor refers to still exists.
    QWidget window;
    auto* editor = new DictationAppProfilesEditor(settings.model, &window);
    editor->button()->click();
    ASSERT_TRUE(editor->sheet());
    EXPECT_TRUE(settings.profiles().empty());
    EXPECT_EQ(editor->sheet()->windowTitle(), "App profiles");
    // Adding twice leaves the second profile selected. That makes the check after reopening
    // meaningful, since the selection has to go back from index 1 to index 0.
    editor->manager()->addProfile();
    editor->manager()->addProfile();
    EXPECT_EQ(editor->manager()->selectedID(), settings.profiles()[1].id);
    EXPECT_EQ(editor->countLabel()->text(), "2 total, 2 enabled");
    editor->manager()->doneButton()->click();
    // Waits with events running, so the test holds whether the sheet goes at once or through a
    // deferred delete.
    ASSERT_TRUE(waitFor([&] { return editor->sheet() == nullptr; }));
    editor->button()->click();
    ASSERT_TRUE(editor->sheet());
    EXPECT_EQ(editor->manager()->selectedID(), settings.profiles()[0].id);
    editor->manager()->doneButton()->click();
}

// Tab walks the sheet as it is laid out: the list, the buttons under it, the selected profile's
// form, then Done, and round to the list again.
TEST(DictationAppProfilesEditor, TabRunsThroughTheSheetInItsOrderOnTheScreen) {
    test::qtApplication();
    Settings settings;
    settings.setProfiles({profileNamed("A"), profileNamed("B")});
    QWidget window;
    auto* editor = new DictationAppProfilesEditor(settings.model, &window);
    window.show();
    editor->button()->click();
    QDialog* sheet = editor->sheet();
    ASSERT_TRUE(sheet);
    sheet->activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // key presses below are sent to whatever it returns.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto* manager = editor->manager();
    manager->list()->setFocus(Qt::MouseFocusReason);
    std::vector<QWidget*> visited{manager->list()};
    // The size check lets the first Tab through although the walk begins on the list itself. The
    // cap of 60 presses ends the loop when the focus chain never returns to the list.
    for (int i = 0; i < 60 && (visited.size() == 1 || visited.back() != manager->list()); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(visited.back(), manager->list()) << "Tab never came round to the list";
    // Gives the first position of a widget in the walk, or visited.size() when Tab never reached
    // it. A missed "Remove" button, for instance, then fails the comparison with formAt.
    const auto at = [&](const QWidget* widget) { return std::ranges::find(visited, widget) - visited.begin(); };
    // The form counts from its first stop: the first visited widget that lies inside it. The null
    // check covers a step where nothing had the focus.
    const auto formAt = std::ranges::find_if(visited, [&](QWidget* w) { return w && manager->form()->isAncestorOf(w); }) -
                        visited.begin();
    EXPECT_LT(at(manager->button("Add")), at(manager->button("Remove")));
    EXPECT_LT(at(manager->button("Remove")), formAt);
    EXPECT_LT(formAt, at(manager->doneButton()));
    // The list is both the first and the last entry, so the last stop before it comes round is at
    // size - 2. In a walk of list, Add, Remove, name field, Done, list the size is 6 and Done sits
    // at 4.
    EXPECT_EQ(at(manager->doneButton()), static_cast<std::ptrdiff_t>(visited.size()) - 2) << "Done is not the last stop";
    sheet->reject();
}

// The sheet, or the removal question on it, destroyed by another program ends as cancelled: the
// profile stays, and "Manage profiles…" opens a new sheet rather than raising the dead one.
TEST(DictationAppProfilesEditor, ASheetOrQuestionAnotherProgramDestroysEndsAndOpensAnew) {
    test::qtApplication();
    Settings settings;
    settings.setProfiles({profileNamed("Editor")});
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    QWidget window;
    // The watch gets the same scripted object that the test later uses to report windows as
    // destroyed.
    NativeWindowLoss::watch(&window, destruction, [] {});
    auto* editor = new DictationAppProfilesEditor(settings.model, &window);
    window.show();
    // internalWinId() does not create a native window, so a dialog that was never shown has no id
    // to report. The visibility checks before each destroyed dialog make sure there is one.
    const auto destroy = [&](QWidget* dialog) {
        destruction->destroy(static_cast<std::uint64_t>(dialog->internalWinId()));
    };

    editor->button()->click();
    // A QPointer turns null when its object is deleted, so the test can follow a dialog that the
    // editor or manager frees on its own.
    QPointer<QDialog> first = editor->sheet();
    ASSERT_TRUE(first && first->isVisible());
    editor->manager()->requestRemoval();
    QPointer<QMessageBox> question = editor->manager()->confirmation();
    ASSERT_TRUE(question && question->isVisible());
    EXPECT_EQ(question->windowTitle(), "Remove Editor?");
    destroy(question);
    // Read without running events in between: the pending removal has to be dropped while the loss
    // is being reported. Only the deletion of the dialog, checked below, may wait for the event
    // loop.
    EXPECT_FALSE(editor->manager()->pendingRemovalID()) << "the removal still waits on a dead question";
    EXPECT_EQ(settings.profiles().size(), 1u);
    EXPECT_TRUE(test::runLoopUntil([&] { return question.isNull(); })) << "the dead question is kept to be shown again";
    editor->manager()->requestRemoval();
    ASSERT_TRUE(editor->manager()->confirmation());
    EXPECT_TRUE(editor->manager()->confirmation()->isVisible()) << "no new question";
    editor->manager()->confirmation()->reject();

    destroy(first);
    EXPECT_EQ(editor->sheet(), nullptr);
    editor->button()->click();
    ASSERT_TRUE(editor->sheet());
    // If the old sheet has already been deleted, first.data() is null and differs from the new
    // sheet as well. The visibility check on the next line is what shows that the new sheet can be
    // used.
    EXPECT_NE(editor->sheet(), first.data());
    EXPECT_TRUE(editor->sheet()->isVisible());
    editor->manager()->doneButton()->click();
    EXPECT_EQ(settings.profiles().size(), 1u);
}

TEST(DictationAppProfilesManager, AddMoveAndRemoveKeepTheSelectionOnTheRightProfile) {
    test::qtApplication();
    Settings settings;
    DictationAppProfilesManager manager(settings.model, "App profiles");
    // isVisible() is false for a child whose window is not shown, so the empty states could not be
    // checked without this.
    manager.show();
    // Empty: both empty states, nothing to remove or move.
    EXPECT_TRUE(manager.emptyList()->isVisible());
    EXPECT_TRUE(manager.emptyDetail()->isVisible());
    for (const char* label : {"Remove", "Earlier", "Later"}) EXPECT_FALSE(manager.button(label)->isEnabled()) << label;
    keepPicture(&manager, "dictation-app-profiles-empty.png", {860, 700});

    manager.button("Add")->click();
    ASSERT_EQ(settings.profiles().size(), 1u);
    // This reference points into the stored list and is used only until setProfiles replaces that
    // list below.
    const auto& added = settings.profiles()[0];
    EXPECT_EQ(added.name, "New app profile");
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.match.bundleIdentifier, std::optional<std::string>(""));
    EXPECT_FALSE(added.match.applicationName);
    EXPECT_TRUE(added.overrides.isEmpty());
    EXPECT_EQ(manager.selectedID(), added.id);
    ASSERT_TRUE(manager.form());
    // The empty identifier counts as a match: no warning, and an empty summary line.
    EXPECT_FALSE(manager.form()->matchWarning()->isVisibleTo(&manager));
    EXPECT_EQ(DictationAppProfilesManager::rowSummary(added), "");

    // A, B, C with B selected: earlier gives B, A, C with B selected and "Earlier" disabled.
    auto a = profileNamed("A"), b = profileNamed("B"), c = profileNamed("C");
    settings.setProfiles({a, b, c});
    EXPECT_EQ(manager.selectedID(), a.id);  // the selected profile left the list: the first one
    manager.select(b.id);
    manager.button("Earlier")->click();
    EXPECT_EQ(names(settings.profiles()), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(manager.selectedID(), b.id);
    EXPECT_FALSE(manager.button("Earlier")->isEnabled());
    manager.select(a.id);
    // A is at index 1 of B, A, C. The first move puts it at index 2; the second would put it at 3,
    // outside the list, and leaves the order alone.
    manager.moveSelected(1);
    manager.moveSelected(1);  // past the end: nothing
    EXPECT_EQ(names(settings.profiles()), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_FALSE(manager.button("Later")->isEnabled());

    // Removal asks first; cancelling keeps everything.
    manager.button("Remove")->click();
    // The click returns while the question is still open. The dialog does not block in a loop of
    // its own, which is what lets the test inspect it and answer it from outside.
    ASSERT_TRUE(manager.confirmation());
    EXPECT_EQ(manager.confirmation()->text(), "Remove A?");
    EXPECT_EQ(manager.confirmation()->informativeText(),
              "This removes only the app-specific overrides. Global Dictation settings are unchanged.");
    // Return or Space on the dialog as it opens (to the button with the focus) answers Cancel.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // The Return pass answers the question opened by the "Remove" click above. That question
        // is then over, so the Space pass has to ask again.
        if (key == Qt::Key_Space) manager.requestRemoval();
        ASSERT_TRUE(manager.confirmation()->isVisible());
        QTest::keyClick(manager.confirmation()->focusWidget(), key);
        QApplication::processEvents();
        EXPECT_FALSE(manager.pendingRemovalID());
        EXPECT_EQ(settings.profiles().size(), 3u);
    }
    // The last one removed: the new last one is selected; then the first: the one that followed.
    manager.requestRemoval();
    // Answers yes without going through the dialog's buttons. The selection then stays at the same
    // index if something is there: A leaves index 2 of B, C, A, nothing follows it, and C at the
    // new end is taken. Removing B at index 0 afterwards moves C to index 0 and selects it.
    manager.confirmRemoval();
    EXPECT_EQ(names(settings.profiles()), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(manager.selectedID(), c.id);
    manager.select(b.id);
    manager.requestRemoval();
    manager.confirmRemoval();
    EXPECT_EQ(manager.selectedID(), c.id);
    manager.requestRemoval();
    manager.confirmRemoval();
    EXPECT_FALSE(manager.selectedID());
    EXPECT_TRUE(manager.emptyDetail()->isVisible());
    // With no removal pending there is no profile to name, and the generic wording is returned
    // instead of an empty text.
    EXPECT_EQ(manager.pendingRemovalName(), "this app profile");
}

TEST(DictationAppProfilesManager, WithoutAControllerNothingChanges) {
    test::qtApplication();
    Settings settings(false);
    auto a = profileNamed("A");
    settings.setProfiles({a});
    DictationAppProfilesManager manager(settings.model, "App profiles");
    manager.show();
    // The addition is lost because nothing applies it, yet the manager has already moved its
    // selection to the new id. The detail side must cope with a selected id that the list does not
    // hold.
    manager.addProfile();
    EXPECT_EQ(settings.profiles().size(), 1u);
    EXPECT_FALSE(manager.selectedProfile());  // the new id is selected but not listed
    EXPECT_TRUE(manager.emptyDetail()->isVisible());
    manager.remove(a.id);
    // The removal is lost as well, so A is still listed, and the selection returns from the
    // unlisted id to A.
    EXPECT_EQ(manager.selectedID(), a.id);
}

TEST(DictationAppProfileForm, EditsRoundTripThroughConfigJson) {
    test::qtApplication();
    test::TempDir dir;
    Settings settings;
    // Gives the global transforms a recognisable entry. Otherwise the later check that the profile
    // received a copy of them would only compare two default values.
    settings.model.setConfig([&] {
        Configuration c = settings.model.config();
        c.speechToText.transforms.replacements.push_back(
            {.id = UUID::random(), .trigger = "btw", .replacement = "by the way"});
        return c;
    }());
    DictationAppProfilesManager manager(settings.model, "App profiles");
    manager.show();
    manager.addProfile();
    auto* form = manager.form();
    ASSERT_TRUE(form);

    typeAndLeave(form->nameField(), "  Mail  ");
    typeAndLeave(form->bundleField(), "org.gnome.Evolution ");
    typeAndLeave(form->applicationField(), "   ");
    typeAndLeave(form->languageField(), "de-DE");
    choose(form->picker("Speech engine"), "Whisper");
    choose(form->picker("Compare engines"), "Off");
    choose(form->picker("Insert text"), "Copy to clipboard");
    choose(form->picker("Live partials"), "On");
    choose(form->picker("Rewrite"), "On");
    choose(form->picker("Rewrite backend"), "Remote API");
    // Ticking this box gives the profile its own transforms, beginning as a copy of the global
    // ones. The form then shows an editor for them, whose draft is compared below.
    form->ownTransformsBox()->click();
    // The new profile starts enabled, so a single click switches it off.
    form->enabledBox()->click();
    // The pointer taken before the edits is used to the end of the test, so a form rebuilt after
    // an edit would leave it dangling. ASSERT stops the test in that case.
    ASSERT_EQ(manager.form(), form);  // the same profile: the form is redrawn, not replaced
    EXPECT_FALSE(form->picker("On-device model")->isEnabled());
    ASSERT_TRUE(form->transformsEditor());
    EXPECT_EQ(form->transformsEditor()->draft(), settings.model.config().speechToText.transforms);

    // A copy, because it is compared with the loaded profile later and the list behind profiles()
    // changes with further edits.
    const auto stored = settings.profiles().at(0);
    EXPECT_EQ(stored.name, "  Mail  ");  // as typed
    EXPECT_EQ(stored.match.bundleIdentifier, std::optional<std::string>("org.gnome.Evolution "));
    EXPECT_FALSE(stored.match.applicationName);  // blank is absent
    EXPECT_FALSE(stored.enabled);
    // The backend override is an optional, and an empty one is unequal to every value, so this
    // passes only if the choice was really stored.
    EXPECT_EQ(stored.overrides.backend, SpeechToTextBackend::whisper);
    EXPECT_EQ(stored.overrides.hyperMode, false);
    EXPECT_EQ(stored.overrides.injectStrategy, InjectStrategy::clipboardOnly);
    EXPECT_EQ(stored.overrides.language, std::optional<std::string>("de-DE"));
    EXPECT_EQ(stored.overrides.livePartialTranscription, true);
    EXPECT_EQ(stored.overrides.rewriteEnabled, true);
    EXPECT_EQ(stored.overrides.rewriteBackend, TranscriptProcessingConfiguration::Backend::remoteAPI);
    EXPECT_EQ(stored.overrides.transforms, settings.model.config().speechToText.transforms);

    // Saved to config.json and read back: the same profile, and a manager over it shows it.
    FileConfigurationStore store(dir / "config.json");
    ASSERT_TRUE(store.save(settings.model.config()));
    const Configuration loaded = store.load();
    ASSERT_EQ(loaded.speechToText.appProfiles.size(), 1u);
    // Compares the whole profile, id included, so a field lost or altered by writing or reading
    // the file shows up here even if it has no check of its own.
    EXPECT_EQ(loaded.speechToText.appProfiles[0], stored);
    // A second model built only from the loaded configuration: what its manager shows can come
    // only from the file and not from the edits in memory.
    SettingsModel reread(loaded);
    DictationAppProfilesManager again(reread, "App profiles");
    again.show();
    ASSERT_TRUE(again.form());
    EXPECT_EQ(again.form()->nameField()->text(), "  Mail  ");
    EXPECT_EQ(again.form()->picker("Speech engine")->currentText(), "Whisper");
    EXPECT_EQ(again.form()->languageField()->text(), "de-DE");
    keepPicture(&again, "dictation-app-profile-form.png", {860, 700});

    // Back to inheriting: absence is stored, and the language field shows its placeholder.
    choose(form->picker("Speech engine"), "Inherit global setting");
    typeAndLeave(form->languageField(), "  ");
    // The second click on the box takes the profile's own transforms away again, and the editor
    // for them leaves the form.
    form->ownTransformsBox()->click();
    EXPECT_FALSE(settings.profiles()[0].overrides.backend);
    EXPECT_FALSE(settings.profiles()[0].overrides.language);
    EXPECT_EQ(form->languageField()->text(), "");
    EXPECT_FALSE(settings.profiles()[0].overrides.transforms);
    EXPECT_FALSE(form->transformsEditor());
}

TEST(DictationAppProfileForm, ABlankNameIsHeldBackAndAMissingMatchWarns) {
    test::qtApplication();
    Settings settings;
    auto a = profileNamed("Terminal");
    a.match.bundleIdentifier = "org.gnome.Terminal";
    // An override the name edits must not touch. Finding it again after the rename shows that the
    // profile was edited in place and not dropped and created anew.
    a.overrides.backend = SpeechToTextBackend::parakeet;
    settings.setProfiles({a});
    DictationAppProfilesManager manager(settings.model, "App profiles");
    manager.show();
    auto* form = manager.form();
    ASSERT_TRUE(form);

    // An emptied name would make validation drop the profile with its overrides: it waits.
    typeAndLeave(form->nameField(), " \t");
    ASSERT_EQ(settings.profiles().size(), 1u);
    EXPECT_EQ(settings.profiles()[0].name, "Terminal");
    // The field keeps the blank text although the model still says "Terminal": the user's typing
    // is not overwritten while the edit is held back.
    EXPECT_EQ(form->nameField()->text(), " \t");
    typeAndLeave(form->nameField(), "Shell");
    EXPECT_EQ(settings.profiles()[0].name, "Shell");
    EXPECT_EQ(settings.profiles()[0].overrides.backend, SpeechToTextBackend::parakeet);

    EXPECT_FALSE(form->matchWarning()->isVisibleTo(&manager));
    // Clearing the field stores an absent identifier. That differs from a freshly added profile,
    // whose identifier is present but empty and raises no warning.
    typeAndLeave(form->bundleField(), "");
    EXPECT_FALSE(settings.profiles()[0].match.bundleIdentifier);
    EXPECT_TRUE(form->matchWarning()->isVisibleTo(&manager));

    // A preset id no option offers shows no choice; a removed profile takes no more edits.
    settings.setProfiles([&] {
        auto p = settings.profiles();
        // setProfiles skips validation, so the unknown id reaches the form unchanged.
        p[0].overrides.rewritePresetID = "gone";
        return p;
    }());
    // An index of -1 is how QComboBox says that nothing is chosen. Falling back to entry 0 would
    // wrongly show the profile as inheriting the global prompts.
    EXPECT_EQ(form->picker("Rewrite preset")->currentIndex(), -1);
    EXPECT_EQ(form->picker("Rewrite preset")->itemText(0), "Inherit global prompts");
    // The form gets a profile whose id is not in the model's list, as happens when a profile is
    // removed while its form is still open. An edit finds no entry to change and must not create
    // one.
    DictationAppProfileForm orphan(settings.model, profileNamed("Orphan"));
    const auto before = settings.model.config();
    typeAndLeave(orphan.nameField(), "Renamed");
    choose(orphan.picker("Speech engine"), "Whisper");
    EXPECT_EQ(settings.model.config(), before);
}

// ---------------------------------------------------------------- microphone

class FakeCapture final : public AudioCapturing {
public:
    // Atomic, like the counters below, because the test thread sets and reads them while start and
    // cancel may run on a pool thread.
    std::atomic<bool> startResult{true};
    std::atomic<int> starts{0};
    std::atomic<int> cancels{0};
    std::optional<std::string> lastUID;

    // Without a device the call is passed on as nullopt, so starts counts both ways of starting.
    bool start() override { return start(std::nullopt); }
    bool start(const std::optional<std::string>& uid) override {
        const std::lock_guard lock(mutex_);
        // Written before starts is raised, so a test that has seen the new count can read lastUID
        // without taking the mutex.
        lastUID = uid;
        // Counts refused starts too, since the result is looked at only afterwards.
        ++starts;
        return startResult;
    }
    std::optional<CapturedAudio> stopAndFinalize() override { return std::nullopt; }
    // Counting is enough here: tests take a call to cancel as the sign that the recording was
    // discarded and the microphone released.
    void cancel() override { ++cancels; }
    std::optional<CaptureStartFailure> startFailure;  // what a refused start answers
    // Reports a reason only while starts are refused. A test that sets startResult to false but no
    // startFailure gets a refusal without a reason.
    std::optional<CaptureStartFailure> lastStartFailure() const override { return startResult ? std::nullopt : startFailure; }
    void setMeterHandler(MeterHandler handler) override {
        const std::lock_guard lock(mutex_);
        meter_ = std::move(handler);
    }
    void setHealthHandler(HealthHandler handler) override {
        const std::lock_guard lock(mutex_);
        health_ = std::move(handler);
    }
    // The handler is copied under the lock and called outside it. It may end the test and set a
    // new handler from within the call, which would deadlock on this non-recursive mutex if the
    // lock were still held.
    void reportHealth(CaptureHealth value) {
        HealthHandler health;
        {
            const std::lock_guard lock(mutex_);
            health = health_;
        }
        if (health) health(value);
    }
    // An empty std::function converts to false, so this tells whether the test model still listens
    // or has let go of the capture.
    bool hasMeter() {
        const std::lock_guard lock(mutex_);
        return static_cast<bool>(meter_);
    }
    // Plays one audio buffer by its loudness, from the thread that calls it. The handler is copied
    // out as in reportHealth, and without one the buffer goes nowhere.
    void buffer(float rms) {
        MeterHandler meter;
        {
            const std::lock_guard lock(mutex_);
            meter = meter_;
        }
        if (meter) meter(rms);
    }

private:
    std::mutex mutex_;
    MeterHandler meter_;
    HealthHandler health_;
};

struct Microphone {
    Settings settings;
    // Time stands still until a test advances it, so the length of an input test is checked
    // without waiting for real seconds.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    // Listed on a pool thread that may outlive the test: shared, and guarded.
    struct Devices {
        std::mutex mutex;
        // Two devices: together with "System Default" the picker shows three entries, the count
        // the view tests wait for.
        std::vector<AudioInputDevice> list{{"usb-mic", "USB Mic", 1}, {"headset", "Headset", 2}};
    };
    std::shared_ptr<Devices> devices = std::make_shared<Devices>();

    // Gives the model a capture and the microphone permission, which the test button needs to be
    // enabled. Tests that check the refusals take them away again.
    Microphone() {
        settings.model.microphoneTestCapture = capture;
        settings.model.setGranted({{Permission::microphone, true}});
    }
    MicrophoneTestModel::Services services() {
        // The lambda holds its own shared pointer to the devices and not this, so a listing that
        // is still running can finish after the Microphone object is gone.
        return {.mainThread = nullptr, .scheduler = clock, .listDevices = [devices = devices] {
                    const std::lock_guard lock(devices->mutex);
                    return devices->list;
                }};
    }
};

TEST(MicrophoneTestModel, MeterScalesAndClamps) {
    struct Case {
        float rms;
        float level;
    };
    // The level is the loudness divided by 0.125 and held between 0 and 1: 0.05 gives 0.4, while
    // 0.5 would give 4 and is cut to 1. NaN needs a case of its own, because its comparisons are
    // false and an ordinary clamp would let it through.
    for (const auto& c : {Case{0.125f, 1}, Case{0.5f, 1}, Case{0.05f, 0.4f}, Case{0, 0}, Case{-0.1f, 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}})
        EXPECT_FLOAT_EQ(MicrophoneTestModel::meterLevel(c.rms), c.level) << c.rms;
}

// The model goes while its test runs (the settings window closed): the pooled test sees its stop
// and has freed the microphone before the model is gone.
TEST(MicrophoneTestModel, DestroyedDuringATestEndsItFirst) {
    test::qtApplication();
    Microphone mic;
    auto model = MicrophoneTestModel::make(mic.services());
    model->start(mic.capture, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() == 1; }));  // started, timer armed
    EXPECT_TRUE(mic.capture->hasMeter());
    // The checks after this do not wait, so the cancel and the removal of the handler have to be
    // complete when the destructor returns.
    model.reset();
    EXPECT_EQ(mic.capture->cancels, 1);
    EXPECT_FALSE(mic.capture->hasMeter());
}

TEST(MicrophoneSettingsView, ATestShowsTheLevelEndsOnTimeAndDiscardsTheAudio) {
    test::qtApplication();
    Microphone mic;
    MicrophoneSettingsView view(mic.settings.model, nullptr, mic.services());
    view.show();
    // The devices are listed on another thread, so the entries arrive only after events have run.
    ASSERT_TRUE(waitFor([&] { return view.picker()->count() == 3; }));
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::idleStatus);
    EXPECT_FALSE(view.permissionHint()->isVisible());

    view.testButton()->click();
    EXPECT_EQ(view.testButton()->text(), "Stop input test");
    // The device cannot be changed under a running test.
    EXPECT_FALSE(view.picker()->isEnabled());
    // An armed timer shows that the capture has started. A buffer sent earlier could find no meter
    // handler and be lost.
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() == 1; }));  // started, timer armed
    EXPECT_EQ(mic.capture->lastUID, std::nullopt);
    mic.capture->buffer(0.05f);
    // The meter runs in tenths: 0.05 is 0.4 of full scale and shows as 4.
    ASSERT_TRUE(waitFor([&] { return view.meter()->value() == 4; }));
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::liveStatus);
    view.testButton()->click();  // "Stop input test"
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    // This status depends on a level having arrived. A test that was started but stayed silent
    // ends with noInputStatus instead.
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::heardStatus);
    EXPECT_EQ(view.meter()->value(), 0);
    EXPECT_EQ(mic.capture->cancels, 1);
    EXPECT_FALSE(mic.capture->hasMeter());

    // The full test: ends when its five seconds pass, not before.
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() == 1; }));
    mic.capture->buffer(0.2f);
    // 0.2 divided by 0.125 is 1.6, which is cut to 1 and fills the meter at 10.
    ASSERT_TRUE(waitFor([&] { return view.meter()->value() == 10; }));
    mic.clock->advance(4900ms);
    // Gives a test that ended too early the chance to show it. Without running events the next
    // check could pass merely because the end was not yet delivered.
    QApplication::processEvents();
    EXPECT_TRUE(view.test().testing());
    mic.clock->advance(100ms);
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::heardStatus);
    EXPECT_EQ(mic.capture->cancels, 2);
    // A buffer of an ended test moves nothing.
    mic.capture->buffer(0.2f);
    QApplication::processEvents();
    EXPECT_EQ(view.meter()->value(), 0);
}

// Speech sends a buffer every few milliseconds: the meter moves at once, then no more often than a
// screen reader keeps up with, and the last level still shows once the pace allows.
TEST(MicrophoneSettingsView, TheMeterMovesAtAPaceAReaderKeepsUpWith) {
    test::qtApplication();
    Microphone mic;
    MicrophoneSettingsView view(mic.settings.model, nullptr, mic.services());
    view.show();
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() == 1; }));
    int changes = 0;
    // valueChanged fires only when the value differs from the one before, so this counts movements
    // of the meter and not buffers.
    QObject::connect(view.meter(), &QProgressBar::valueChanged, [&] { ++changes; });
    QElapsedTimer burst;
    burst.start();
    for (int buffer = 0; buffer < 60; ++buffer) {
        // The two loudnesses alternate so that an unthrottled meter would move with each buffer.
        // The last one, number 59, is odd and sends 0.1, the level that has to show in the end.
        mic.capture->buffer(buffer % 2 == 0 ? 0.02f : 0.1f);
        QApplication::processEvents();
    }
    // Allows the first move at once, one more for each full 250 ms of the burst and one to spare.
    // The integer division makes that 2 moves for a burst of 60 ms and 4 for one of 600 ms.
    EXPECT_LE(changes, 2 + burst.elapsed() / 250) << "in " << burst.elapsed() << " ms";
    ASSERT_TRUE(waitFor([&] { return view.meter()->value() == 8; }));  // 0.1 of full scale 0.125
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    // The return to zero is not held back by the pace: it already shows when the test is over.
    EXPECT_EQ(view.meter()->value(), 0);
}

// The sound server killed under a running test: the status stops saying the input is live, and
// a later buffer does not bring it back. A test without a server says so in the server's words.
TEST(MicrophoneSettingsView, ATestWhoseInputStopsSaysSo) {
    test::qtApplication();
    Microphone mic;
    MicrophoneSettingsView view(mic.settings.model, nullptr, mic.services());
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() == 1; }));
    mic.capture->buffer(0.05f);
    ASSERT_TRUE(waitFor([&] { return view.statusLine()->text() == MicrophoneTestModel::liveStatus; }));
    // The capture itself reports the loss. The input test has to end on this without the clock
    // being advanced and without a click on the button.
    mic.capture->reportHealth(CaptureHealth::interrupted);
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::lostStatus);
    EXPECT_EQ(view.meter()->value(), 0);
    EXPECT_EQ(mic.capture->cancels, 1);
    mic.capture->buffer(0.05f);
    QApplication::processEvents();
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::lostStatus);

    mic.capture->startResult = false;
    // startFailure is not atomic, so it is set before the click that lets another thread call
    // start.
    mic.capture->startFailure = CaptureStartFailure::soundServerUnreachable;
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    // The reason given by the capture decides the wording. A refusal without a reason, as in the
    // next test, ends with noInputStatus.
    EXPECT_EQ(view.statusLine()->text(),
              "No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs");
}

TEST(MicrophoneSettingsView, RefusedOrSilentTestsSayNoUsableInput) {
    test::qtApplication();
    Microphone mic;
    MicrophoneSettingsView view(mic.settings.model, nullptr, mic.services());
    // Another owner holds the microphone: the test ends at once.
    mic.capture->startResult = false;
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::noInputStatus);
    // A test that never got the microphone must not cancel: the recording belongs to the other
    // owner.
    EXPECT_EQ(mic.capture->cancels, 0);
    // Started but silent, then stopped: the stopping line, then the same message.
    mic.capture->startResult = true;
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() == 1; }));
    view.testButton()->click();
    // Read right after the click with no events in between: the line changes at once, while the
    // actual stop is finished elsewhere.
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::stoppingStatus);
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    EXPECT_EQ(view.statusLine()->text(), MicrophoneTestModel::noInputStatus);
    // Leaving the screen stops a running test and frees the microphone.
    view.show();
    view.testButton()->click();
    // The third start is this one: the refused attempt was counted as the first and the silent
    // test as the second.
    ASSERT_TRUE(waitFor([&] { return mic.clock->pendingCount() >= 1 && mic.capture->starts == 3; }));
    view.hide();
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    // One cancel for the silent test and one for the test ended by hiding the view; the refused
    // attempt adds none.
    EXPECT_EQ(mic.capture->cancels, 2);
}

TEST(MicrophoneSettingsView, PickerStoresTheChoiceAndKeepsAnUnpluggedOne) {
    test::qtApplication();
    Microphone mic;
    MicrophoneSettingsView view(mic.settings.model, nullptr, mic.services());
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.picker()->count() == 3; }));
    EXPECT_EQ(view.picker()->itemText(0), "System Default");
    choose(view.picker(), "Headset");
    // The stored value is the device's UID and not the label, so the choice does not depend on the
    // text shown.
    EXPECT_EQ(mic.settings.model.config().speechToText.inputDeviceUID, std::optional<std::string>("headset"));
    // Unplugged and refreshed: the stored UID stays, shown as unavailable.
    {
        // The list may be read by a pool thread at the same moment, so changing it takes the lock.
        const std::lock_guard lock(mic.devices->mutex);
        mic.devices->list.pop_back();
    }
    view.refreshButton()->click();
    // The count stays 3, because an entry for the missing device takes the place of "Headset". The
    // count alone would be true before the refresh had arrived, hence the look at the text as
    // well.
    ASSERT_TRUE(waitFor([&] { return view.picker()->count() == 3 && view.picker()->itemText(2) != "Headset"; }));
    EXPECT_EQ(view.picker()->currentText(), "Selected microphone unavailable");
    EXPECT_EQ(mic.settings.model.config().speechToText.inputDeviceUID, std::optional<std::string>("headset"));
    // A test records from the stored device.
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return mic.capture->starts == 1; }));
    EXPECT_EQ(mic.capture->lastUID, std::optional<std::string>("headset"));
    view.testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view.test().testing(); }));
    choose(view.picker(), "System Default");
    // "System Default" is stored as an absent UID and not as a device of its own.
    EXPECT_FALSE(mic.settings.model.config().speechToText.inputDeviceUID);

    // No permission, or no capture: the button is off, and the hint names the permission.
    mic.settings.model.setGranted({});
    EXPECT_FALSE(view.testButton()->isEnabled());
    EXPECT_TRUE(view.permissionHint()->isVisible());
    mic.settings.model.setGranted({{Permission::microphone, true}});
    EXPECT_TRUE(view.testButton()->isEnabled());
    mic.settings.model.microphoneTestCapture.reset();
    // The capture is a plain member, and resetting it notifies nobody, so the view has to be told
    // to look again. The permission changes above reach it without this call.
    view.refresh();
    EXPECT_FALSE(view.testButton()->isEnabled());
    keepPicture(&view, "dictation-microphone.png", {560, 160});
}

// ---------------------------------------------------------------- practice and readiness

TEST(DictationPracticeView, StartNeedsDictationAndBothPermissions) {
    test::qtApplication();
    struct Case {
        bool enabled;
        std::map<Permission, bool> granted;
        bool startable;
        bool hint;
    };
    // A permission missing from the map counts like one that is set to false. The hint follows
    // only the enabled switch: it shows when dictation is off, even with both permissions granted,
    // and stays hidden when only a permission is lacking.
    const std::vector<Case> cases{
        {false, {{Permission::microphone, true}, {Permission::accessibility, true}}, false, true},
        {true, {{Permission::microphone, true}}, false, false},
        {true, {{Permission::microphone, true}, {Permission::accessibility, false}}, false, false},
        {true, {{Permission::accessibility, true}}, false, false},
        {true, {{Permission::microphone, true}, {Permission::accessibility, true}}, true, false},
    };
    for (const auto& c : cases) {
        Settings settings;
        Configuration config = settings.model.config();
        config.speechToText.enabled = c.enabled;
        settings.model.setConfig(config);
        settings.model.setGranted(c.granted);
        DictationPracticeView view(settings.model);
        view.show();
        EXPECT_EQ(view.startButton()->isEnabled(), c.startable) << c.enabled << c.granted.size();
        EXPECT_EQ(view.enableHint()->isVisible(), c.hint);
    }
}

TEST(DictationPracticeView, SentenceNamesTheHotkey) {
    test::qtApplication();
    struct Case {
        HotKey hotkey;
        const char* sentence;
    };
    // A hotkey without a key lists its modifiers alone, and one with a key ends in "key" and its
    // code. When control and leftControl are both set, the modifier is named once, by its side.
    const std::vector<Case> cases{
        {HotKey{std::nullopt, Modifier::control | Modifier::option},
         "Use control + option to dictate a short sentence here."},
        {HotKey{KeyCode{49}, Modifier::control}, "Use control + key 49 to dictate a short sentence here."},
        {HotKey{std::nullopt, Modifier::control | Modifier::leftControl | Modifier::option},
         "Use left control + option to dictate a short sentence here."},
    };
    for (const auto& c : cases) {
        Settings settings;
        Configuration config = settings.model.config();
        config.speechToText.hotkey = c.hotkey;
        settings.model.setConfig(config);
        EXPECT_EQ(DictationPracticeView::hotkeySentence(settings.model), c.sentence);
    }
}

TEST(DictationPracticeView, ATakeEndsOnceWhicheverWayItEnds) {
    test::qtApplication();
    Settings settings;
    Configuration config = settings.model.config();
    config.speechToText.enabled = true;
    settings.model.setConfig(config);
    settings.model.setGranted({{Permission::microphone, true}, {Permission::accessibility, true}});
    // Counts the cancel requests that reach the window controller's side; there must be exactly
    // one for each take.
    int cancels = 0;
    settings.model.onCancelPractice = [&] { ++cancels; };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new DictationPracticeView(settings.model, &window);
    layout->addWidget(view);
    window.show();

    view->startButton()->click();
    EXPECT_TRUE(settings.model.practiceActive());
    EXPECT_TRUE(view->editor()->isVisible());
    // Where no window can become active, the application has no focus widget at all, and the test
    // accepts that in place of focus in the editor.
    EXPECT_TRUE(view->editor()->hasFocus() || QApplication::focusWidget() == nullptr);
    EXPECT_TRUE(view->arrival()->text().startsWith("Waiting for text."));
    view->editor()->setPlainText("hello");
    EXPECT_EQ(view->arrival()->text(), "Text arrived in the practice field. Review its words and formatting.");
    keepPicture(&window, "dictation-practice.png", {560, 260});
    view->editor()->clear();
    EXPECT_TRUE(view->arrival()->text().startsWith("Waiting for text."));
    view->finishButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(settings.model.practiceActive());
    EXPECT_TRUE(view->startButton()->isVisible());
    view->finishPractice();
    // Finishing a take that is already over must not send a second cancel.
    EXPECT_EQ(cancels, 1);

    // Again: the editor starts empty; the window ends the take, then the view leaves the screen.
    view->editor()->setPlainText("left over");
    view->startButton()->click();
    EXPECT_TRUE(view->editor()->toPlainText().isEmpty());
    // The take is ended through the model here. Hiding the view afterwards finds no take left to
    // end, so the count goes from 1 to 2 and not to 3.
    settings.model.finishPractice(std::nullopt);
    view->hide();
    EXPECT_EQ(cancels, 2);
    // A take started and then left by switching panes ends as if finished.
    view->show();
    view->startButton()->click();
    view->hide();
    EXPECT_EQ(cancels, 3);
    EXPECT_FALSE(settings.model.practiceActive());
}

// An engine whose readiness answer the test controls: it gives the detail text, waits while hold
// is true, or throws. The other methods return fixed values, as the readiness checks look only at
// this answer.
class ReadyEngine final : public Transcribing {
public:
    explicit ReadyEngine(std::string detail, std::shared_ptr<std::atomic<bool>> hold = nullptr, bool throws = false)
        : detail_(std::move(detail)), hold_(std::move(hold)), throws_(throws) {}
    SpeechToTextBackend backend() const override { return SpeechToTextBackend::whisper; }
    bool prepare(std::stop_token) override { return false; }
    // Waits in steps of 1 ms until the test clears hold, and only then throws or answers. A held
    // engine blocks the thread that asked, which is how a hanging engine is played.
    SpeechEngineReadiness readiness() override {
        while (hold_ && hold_->load()) std::this_thread::sleep_for(1ms);
        // The exception must not escape from the worker: the view has to turn it into failedDetail
        // and stop checking.
        if (throws_) throw std::runtime_error("engine broke");
        return {.assets = SpeechEngineReadiness::Assets::missing, .detail = detail_};
    }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio&, std::stop_token) override {
        return "";
    }

private:
    std::string detail_;
    // Shared with the test, so the flag is still there when a held engine wakes up after its case
    // has ended.
    std::shared_ptr<std::atomic<bool>> hold_;
    bool throws_;
};

TEST(SpeechReadinessView, ShowsTheEnginesAnswerOrTheTimeOut) {
    test::qtApplication();
    struct Case {
        std::string answer;
        bool hangs;
        QString shown;
        bool throws = false;
    };
    // Covers two answers shown word for word, an engine that hangs until the time-out, and one
    // that throws.
    const std::vector<Case> cases{
        {"Whisper model base is not downloaded.", false, "Whisper model base is not downloaded."},
        {"Language de-DE is supported and the model is installed.", false,
         "Language de-DE is supported and the model is installed."},
        {"", true, SpeechReadinessView::timedOutDetail},
        {"", false, SpeechReadinessView::failedDetail, true},
    };
    for (const auto& c : cases) {
        Settings settings;
        auto clock = std::make_shared<ManualClock>();
        auto hold = std::make_shared<std::atomic<bool>>(c.hangs);
        // The engine may still be asked after the view gave up: it owns what it touches.
        struct Asked {
            std::mutex mutex;
            std::optional<SpeechToTextBackend> backend;
        };
        auto asked = std::make_shared<Asked>();
        // Captures copies and shared pointers, never references to the loop's variables, because
        // the factory and its engine may still be running when the case is over.
        settings.model.transcriberFactory = [answer = c.answer, hold, asked, throws = c.throws](
                                                SpeechToTextBackend backend, const APIEndpointConfig&,
                                                const std::optional<std::string>&) {
            const std::lock_guard lock(asked->mutex);
            asked->backend = backend;
            return std::make_shared<ReadyEngine>(answer, hold, throws);
        };
        SpeechReadinessView view(settings.model, nullptr, {.mainThread = nullptr, .scheduler = clock});
        EXPECT_EQ(view.detail(), SpeechReadinessView::initialDetail);
        view.button()->click();
        EXPECT_TRUE(view.checking());
        EXPECT_FALSE(view.button()->isEnabled());
        view.check();  // a second press while checking starts nothing
        if (c.hangs) {
            // The time-out has to be armed before the clock moves, or the five seconds would pass
            // without it.
            ASSERT_TRUE(waitFor([&] { return clock->pendingCount() == 1; }));
            clock->advance(5s);
        }
        ASSERT_TRUE(waitFor([&] { return !view.checking(); }));
        EXPECT_EQ(view.detail(), c.shown);
        EXPECT_TRUE(view.button()->isEnabled());
        // Lets a held engine return. Otherwise its thread would go on waiting after the case was
        // finished.
        hold->store(false);
        view.show();  // the pane shown again starts from the hint
        EXPECT_EQ(view.detail(), SpeechReadinessView::initialDetail);
        // Only a case with an answer proves that the factory was called. After a time-out nothing
        // shows how far the worker had got.
        if (!c.hangs) {
            const std::lock_guard lock(asked->mutex);
            EXPECT_EQ(asked->backend, settings.model.config().speechToText.backend);
        }
    }
    // No engine factory: the button stays off and the hint stays.
    Settings settings;
    SpeechReadinessView view(settings.model);
    EXPECT_FALSE(view.button()->isEnabled());
    // Calls check() directly, past the disabled button: without a factory the call itself has to
    // do nothing.
    view.check();
    EXPECT_EQ(view.detail(), SpeechReadinessView::initialDetail);
}

// ---------------------------------------------------------------- the pane's sections

TEST(DictationSettingsSections, PlacedInTheDictationPaneInOrder) {
    test::qtApplication();
    Settings settings;
    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    auto* dictationBox = new QGroupBox("Dictation", &pane);
    // Only this form layout is handed to the function under test, yet two of the new sections
    // belong in the column around the box. They have to be placed there starting from this layout.
    auto* dictation = new QFormLayout(dictationBox);
    dictation->addRow(new QCheckBox("Enable dictation"));
    dictation->addRow(new QCheckBox("Prepare installed models when dictation is enabled"));
    column->addWidget(dictationBox);
    column->addWidget(new QGroupBox("Vocabulary and formatting", &pane));
    column->addWidget(new QGroupBox("Permissions", &pane));
    addDictationSettingsSections(settings.model, dictation);

    QStringList titles;
    for (int i = 0; i < column->count(); ++i)
        if (auto* box = qobject_cast<QGroupBox*>(column->itemAt(i)->widget())) titles << box->title();
    // "Practice dictation" goes directly after the dictation box and "App profiles" directly after
    // the vocabulary box, so the boxes that were there keep their relative order.
    EXPECT_EQ(titles, (QStringList{"Dictation", "Practice dictation", "Vocabulary and formatting", "App profiles",
                                   "Permissions"}));
    // Row 0 is "Enable dictation", so the microphone comes directly under it and ahead of the
    // second checkbox. A widget of another type makes the dynamic_cast null and fails the check.
    EXPECT_TRUE(dynamic_cast<MicrophoneSettingsView*>(dictation->itemAt(1, QFormLayout::SpanningRole)->widget()));
    // The readiness view comes last in the form, after the checkbox about preparing models.
    EXPECT_TRUE(dynamic_cast<SpeechReadinessView*>(
        dictation->itemAt(dictation->rowCount() - 1, QFormLayout::SpanningRole)->widget()));
}

}  // namespace app_DictationSettingsSectionsTests
using namespace app_DictationSettingsSectionsTests;
}  // namespace quorlane
