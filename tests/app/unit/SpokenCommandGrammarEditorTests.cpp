/*
 * Drives the editor of the spoken command phrases through its widgets and compares what the rows
 * show with what the settings hold. A widget's change leaves as a mutation through onUpdate, is
 * applied to a copy of the configuration, validated and stored, and the observer then refreshes
 * the editor. Changes can also be made straight in the settings, which takes the same validation
 * and refresh but is not counted as an update. The first test needs no widgets and checks the
 * table of categories itself.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <set>

#include "../AppTestApplication.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/PhraseListEditor.hpp"
#include "app/settings/dictation/SpokenCommandExamplesView.hpp"
#include "app/settings/dictation/SpokenCommandGrammarEditor.hpp"
#include "app/settings/dictation/SpokenCommandInfoRow.hpp"

namespace quorlane {
namespace app_SpokenCommandGrammarEditorTests {

using Category = SpokenCommandGrammarCategory;
using Phrases = std::vector<std::string>;

// Stands in for the application around the editor. The settings are declared before the editor, so
// the editor that was built on them is destroyed first. Both callbacks capture this, so an
// instance has to stay where it was constructed.
struct Grammar {
    SettingsModel settings{Configuration::defaultValue()};
    // Counts the mutations that arrive through onUpdate, including those that leave the
    // configuration as it was.
    int updates = 0;
    std::unique_ptr<SpokenCommandGrammarEditor> editor;

    Grammar() {
        // Qt needs its application object before the first widget is made.
        test::qtApplication();
        // The mutation works on a copy, and only the validated result is stored. Trimming and
        // dropping of duplicates therefore show up in the settings even where the editor sent the
        // text as typed.
        settings.onUpdate = [this](SettingsModel::Mutation mutation) {
            Configuration next = settings.config();
            mutation(next);
            ++updates;
            settings.setConfig(next.validated());
        };
        editor = std::make_unique<SpokenCommandGrammarEditor>(settings);
        // Registered after the editor exists, since the callback uses the pointer without checking
        // it.
        settings.addObserver([this] { editor->refresh(); });
    }
    // Changes the configuration behind the editor's back, as another part of the application
    // would. It bypasses onUpdate, so the update count stays put.
    void edit(const std::function<void(Configuration&)>& change) {
        Configuration next = settings.config();
        change(next);
        settings.setConfig(next.validated());
    }
    VoiceCommandConfiguration commands() const { return settings.config().speechToText.commands; }
    // Selects the category first because phraseEditors() holds the lists of the selected category
    // only. The index follows the order on screen: in the window category 0 is focus and 1 is
    // snap.
    PhraseListEditor* list(Category category, std::size_t index = 0) {
        editor->setCategory(category);
        return editor->phraseEditors().at(index);
    }
};

// Reads the widgets rather than the settings, so a comparison with it fails when a refresh was
// missed.
QStringList shownRows(PhraseListEditor* list) {
    QStringList rows;
    for (std::size_t i = 0; i < list->rowCount(); ++i) rows << list->rowField(i)->text();
    return rows;
}

// Lists are told apart by address: keyPath returns a reference into the configuration it is given,
// so the same object must be used for both sets.
TEST(SpokenCommandGrammar, TheCategoriesCoverEveryPhraseListOnce) {
    Configuration config;
    auto& commands = config.speechToText.commands;
    const std::set<const Phrases*> lists{
        &commands.prefixes, &commands.searchPhrases, &commands.agentPhrases, &commands.raiseWindowPhrases,
        &commands.snapWindowPhrases, &commands.maximizeWindowPhrases, &commands.minimizeWindowPhrases,
        &commands.inventoryShowPhrases, &commands.inventoryMovePhrases, &commands.inventoryClickPhrases,
        &commands.inventoryDoubleClickPhrases, &commands.inventoryRightClickPhrases, &commands.leadingFillers};
    std::set<const Phrases*> covered;
    std::set<std::string> ids;
    std::size_t count = 0;
    for (auto category : allCases<Category>()) {
        EXPECT_FALSE(examples(category).empty());
        for (const auto& field : fields(category)) {
            covered.insert(&field.keyPath(config));
            ids.insert(field.id);
            ++count;
        }
    }
    // The count and the set are needed together. A list offered in two categories would give 14
    // fields but still 13 addresses, and a forgotten list would leave the sets unequal.
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(covered, lists);
    EXPECT_EQ(ids.size(), 13u);
    EXPECT_EQ(examples(Category::cleanup)[0].id(),
              "command search for the Terminal -> Ignores for and the, then searches for Terminal.");
}

TEST(SpokenCommandGrammar, ANewEditorShowsActivationAndACategoryShowsItsTexts) {
    Grammar g;
    EXPECT_EQ(g.editor->category(), Category::activation);
    EXPECT_TRUE(g.editor->categoryButton(Category::activation)->isChecked());
    ASSERT_EQ(g.editor->phraseEditors().size(), 1u);
    EXPECT_EQ(g.editor->phraseEditors()[0]->field().title, "Command words");

    // Goes through the button, so its connection to the category is tested along with the texts.
    g.editor->categoryButton(Category::window)->click();
    EXPECT_EQ(g.editor->category(), Category::window);
    EXPECT_EQ(g.editor->summaryLabel()->text(), "Words for direct window actions: focus, snap, maximize, and minimize.");
    EXPECT_EQ(g.editor->sayRow()->textLabel()->text(), "[command word] + [window action words] + optional target");
    EXPECT_EQ(g.editor->outcomeRow()->titleLabel()->text(), "What happens");
    QStringList titles;
    for (auto* list : g.editor->phraseEditors()) titles << QString::fromStdString(list->field().title);
    EXPECT_EQ(titles, (QStringList{"Focus words", "Snap words", "Maximize words", "Minimize words"}));
    EXPECT_EQ(g.editor->examplesView()->examples().size(), 4u);
    // Each list shows its stored phrases, and its count says how many rows there are.
    for (auto* list : g.editor->phraseEditors()) {
        EXPECT_EQ(list->countLabel()->text(), QString::number(list->rowCount()));
        // keyPath takes a mutable configuration. The cast is only there to read the size, and
        // nothing is written through it.
        EXPECT_EQ(list->rowCount(), list->field().keyPath(const_cast<Configuration&>(g.settings.config())).size());
    }
    EXPECT_EQ(g.editor->phraseEditors()[1]->rowField(0)->placeholderText(), "snap window to");
}

// The editor trims and refuses blank text, while duplicates are left for validation to drop after
// the update was sent.
TEST(SpokenCommandGrammar, AddingTrimsKeepsCapitalsAndLeavesDuplicatesToValidation) {
    Grammar g;
    g.edit([](Configuration& c) { c.speechToText.commands.raiseWindowPhrases = {"focus", "switch to"}; });
    auto* focus = g.list(Category::window, 0);
    g.editor->show();

    // Blank text: the button stays disabled, Return adds nothing and keeps the text.
    QTest::keyClicks(focus->addField(), "   ");
    EXPECT_FALSE(focus->addButton()->isEnabled());
    QTest::keyClick(focus->addField(), Qt::Key_Return);
    EXPECT_EQ(g.updates, 0);
    EXPECT_EQ(focus->addField()->text(), "   ");

    // The same phrase in other case: the field empties, the list stays as it was.
    focus->addField()->setText("  Focus  ");
    EXPECT_TRUE(focus->addButton()->isEnabled());
    focus->addButton()->click();
    // The update was sent although the list did not change: "Focus" was handed over, and
    // validation dropped it as equal to "focus" apart from case.
    EXPECT_EQ(g.updates, 1);
    EXPECT_TRUE(focus->addField()->text().isEmpty());
    EXPECT_EQ(g.commands().raiseWindowPhrases, (Phrases{"focus", "switch to"}));

    // Tabs and line ends are trimmed like spaces, and the capitals inside the phrase survive.
    focus->addField()->setText("\tBring Up\n");
    QTest::keyClick(focus->addField(), Qt::Key_Return);
    EXPECT_EQ(g.commands().raiseWindowPhrases, (Phrases{"focus", "switch to", "Bring Up"}));
    EXPECT_EQ(shownRows(focus), (QStringList{"focus", "switch to", "Bring Up"}));
    EXPECT_EQ(focus->countLabel()->text(), "3");
    EXPECT_EQ(focus->rowRemoveButton(2)->toolTip(), "Remove Bring Up");
}

// A row writes when its editing finishes, not at each key, and its position in the list decides
// which phrase is replaced.
TEST(SpokenCommandGrammar, RowsCommitOnReturnAndAnEmptiedRowGoes) {
    Grammar g;
    g.edit([](Configuration& c) { c.speechToText.commands.snapWindowPhrases = {"snap", "tile", "move window to"}; });
    auto* snap = g.list(Category::window, 1);
    g.editor->show();
    QApplication::setActiveWindow(g.editor.get());

    // Typing does not write; Return does, exactly as typed, and validation trims.
    auto* row = snap->rowField(1);
    row->setFocus();
    // With the old text selected, typing replaces "tile" instead of adding to it.
    row->selectAll();
    QTest::keyClicks(row, " Tile Left ");
    EXPECT_EQ(g.updates, 0);
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_EQ(g.commands().snapWindowPhrases, (Phrases{"snap", "Tile Left", "move window to"}));

    // Emptied: the phrase goes and the rows after it move up.
    snap->rowField(0)->setText("");
    // setText does not emit editingFinished, so the test emits it in place of Return or a loss of
    // focus.
    emit snap->rowField(0)->editingFinished();
    EXPECT_EQ(g.commands().snapWindowPhrases, (Phrases{"Tile Left", "move window to"}));
    // Lets pending events run before the rows are read, so that row changes left to the event loop
    // are finished.
    QApplication::processEvents();
    EXPECT_EQ(shownRows(snap), (QStringList{"Tile Left", "move window to"}));
    EXPECT_EQ(snap->countLabel()->text(), "2");

    // A row edited into a duplicate of an earlier one is dropped by validation.
    snap->rowField(1)->setText("TILE LEFT");
    emit snap->rowField(1)->editingFinished();
    // "TILE LEFT" equals the first row apart from case. The earlier phrase stays with its own
    // spelling, and one entry is left.
    EXPECT_EQ(g.commands().snapWindowPhrases, (Phrases{"Tile Left"}));
}

TEST(SpokenCommandGrammar, RemovingAndPositionsThatNoLongerExist) {
    Grammar g;
    auto* fillers = g.list(Category::cleanup);
    const Phrases before = g.commands().leadingFillers;
    // Needs two phrases at least, so that something remains after the first is removed and the
    // comparison means something.
    ASSERT_GE(before.size(), 2u);
    fillers->rowRemoveButton(0)->click();
    EXPECT_EQ(g.commands().leadingFillers, Phrases(before.begin() + 1, before.end()));

    // The list changed under the editor: writes and removals past its end do nothing.
    const int updates = g.updates;
    fillers->removePhrase(99);
    fillers->phraseBinding(99).set("late");
    // Both calls still send a mutation, hence two more updates. The position is checked against
    // the list when the mutation runs, so 99 changes nothing.
    EXPECT_EQ(g.updates, updates + 2);
    EXPECT_EQ(g.commands().leadingFillers, Phrases(before.begin() + 1, before.end()));
    EXPECT_EQ(fillers->phraseBinding(99).get(), "");

    // Emptied entirely: count 0, the note, and the add row still usable.
    g.edit([](Configuration& c) { c.speechToText.commands.leadingFillers.clear(); });
    // isVisible() is true only when the parents are shown too, so the editor has to be on screen
    // before the note is checked.
    g.editor->show();
    EXPECT_EQ(fillers->rowCount(), 0u);
    EXPECT_EQ(fillers->countLabel()->text(), "0");
    EXPECT_TRUE(fillers->emptyLabel()->isVisible());
    EXPECT_TRUE(fillers->addField()->isEnabled());
    fillers->addField()->setText("a");
    fillers->addPhrase();
    EXPECT_EQ(g.commands().leadingFillers, Phrases{"a"});
    EXPECT_FALSE(fillers->emptyLabel()->isVisible());
}

// Turning off requirePrefix locks the list of command words and swaps its caption for the reason.
// The stored words are kept, so turning it on again brings back the same rows.
TEST(SpokenCommandGrammar, OnlyTheCommandWordsLockWhileNoneIsRequired) {
    Grammar g;
    auto* words = g.list(Category::activation);
    const QString caption = "Examples: command, quorlane. Users say one of these first when activation is required.";
    EXPECT_EQ(words->captionLabel()->text(), caption);
    EXPECT_EQ(words->opacity(), 1.0);

    g.edit([](Configuration& c) { c.speechToText.commands.requirePrefix = false; });
    // Fetched anew after each change of the settings, so the checks look at the list the editor
    // shows now.
    words = g.editor->phraseEditors()[0];
    EXPECT_FALSE(words->isEnabled());
    EXPECT_DOUBLE_EQ(words->opacity(), 0.55);
    EXPECT_EQ(words->captionLabel()->text(), "Disabled while activation phrases are not required.");
    EXPECT_EQ(g.commands().prefixes, VoiceCommandConfiguration::defaultPrefixes());
    for (auto category : allCases<Category>()) {
        if (category == Category::activation) continue;
        g.editor->setCategory(category);
        for (auto* list : g.editor->phraseEditors()) {
            EXPECT_TRUE(list->isEnabled()) << list->field().id;
            EXPECT_FALSE(g.editor->lockedReason(list->field())) << list->field().id;
        }
    }

    g.editor->setCategory(Category::activation);
    EXPECT_FALSE(g.editor->phraseEditors()[0]->isEnabled());  // a new editor of the list is locked too
    g.edit([](Configuration& c) { c.speechToText.commands.requirePrefix = true; });
    words = g.editor->phraseEditors()[0];
    EXPECT_TRUE(words->isEnabled());
    EXPECT_EQ(words->captionLabel()->text(), caption);
    EXPECT_EQ(shownRows(words).size(), static_cast<qsizetype>(VoiceCommandConfiguration::defaultPrefixes().size()));
}

// With no callback the phrase goes nowhere: the configuration keeps its defaults, yet the field is
// cleared as after a successful add.
TEST(SpokenCommandGrammar, WithoutAnUpdateCallbackTheAddFieldStillEmpties) {
    Grammar g;
    g.settings.onUpdate = nullptr;
    auto* agent = g.list(Category::agent);
    agent->addField()->setText("have the agent");
    agent->addPhrase();
    EXPECT_TRUE(agent->addField()->text().isEmpty());
    EXPECT_EQ(g.commands(), VoiceCommandConfiguration::defaultValue());
}

}  // namespace app_SpokenCommandGrammarEditorTests
using namespace app_SpokenCommandGrammarEditorTests;
}  // namespace quorlane
