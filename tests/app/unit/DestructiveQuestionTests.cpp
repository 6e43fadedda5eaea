// Questions whose answer destroys something: Return and Space, pressed as the question opens,
// go to Cancel and leave the thing in place; only the destroying button destroys.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "../AppTestApplication.hpp"
#include "app/core/DestructiveQuestion.hpp"
#include "app/rewrite/TranscriptRewritePresetControls.hpp"

namespace quorlane {
namespace app_unit_DestructiveQuestionTests {

// The question the program shows now (modal to its window or to the program).
QMessageBox* shownQuestion() {
    // A message box with a parent is still a window of its own, so it is listed here too. The
    // first visible one is returned, so a caller should have only one question open.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// A key as the keyboard delivers it: to the widget that has the focus in the question.
void press(QMessageBox& box, Qt::Key key) {
    // Falls back to the box itself when no child has the focus, as the key still needs a receiver.
    QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
    QTest::keyClick(target, key);
    QApplication::processEvents();
}

// Selects a user preset and copies its prompts into the active fields, so the configuration agrees
// with its selection. The delete button test needs a custom preset to be the selected one.
TranscriptProcessingConfiguration withCustomPreset() {
    TranscriptProcessingConfiguration configuration;
    TranscriptRewritePreset mine{"rewrite.user.mine", "Mine", "my own", TranscriptRewritePresetCategory::custom,
                                 TranscriptRewriteIntensity::light, "my system prompt", "{{transcript}}", false};
    configuration.userPromptPresets.push_back(mine);
    configuration.selectedPresetID = mine.id;
    configuration.systemPrompt = mine.systemPrompt;
    configuration.userPromptTemplate = mine.userPromptTemplate;
    return configuration;
}

TEST(DestructiveQuestion, CancelIsTheDefaultAndHasTheFocus) {
    test::qtApplication();
    QWidget owner;
    owner.show();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // Empty means not answered yet, which keeps a missing answer apart from an explicit
        // refusal.
        std::optional<bool> answer;
        // The box deletes itself on closing, so a guarded pointer is needed to see it go without
        // touching freed memory.
        QPointer<QMessageBox> box = DestructiveQuestion::make(
            {.question = "Delete it?", .detail = "It goes.", .destroyLabel = "Delete"}, &owner);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Opening returns while the question is still up; the answer comes later through the
        // callback. The callback writes to a local by reference, so the question must be settled
        // before this round of the loop ends.
        DestructiveQuestion::open(box, [&](bool destroy) { answer = destroy; });
        ASSERT_TRUE(box->isVisible());
        EXPECT_EQ(box->defaultButton(), DestructiveQuestion::cancelButton(*box));
        EXPECT_EQ(box->focusWidget(), DestructiveQuestion::cancelButton(*box));
        press(*box, key);
        EXPECT_EQ(answer, std::optional(false));
        // Deletion on close is deferred to the event loop, so the loop has to run before the
        // pointer can turn null.
        EXPECT_TRUE(test::runLoopUntil([&] { return box.isNull(); }));
    }
    // The destroying button itself destroys.
    std::optional<bool> answer;
    // No deletion on close is requested for this box, so it is still valid after the click and the
    // test deletes it by hand.
    QMessageBox* box = DestructiveQuestion::make({.question = "Delete it?", .destroyLabel = "Delete"}, &owner);
    DestructiveQuestion::open(box, [&](bool destroy) { answer = destroy; });
    DestructiveQuestion::destroyButton(*box)->click();
    EXPECT_EQ(answer, std::optional(true));
    delete box;
}

TEST(DestructiveQuestion, ReturnOrSpaceOnTheRewritePresetQuestionKeepsThePreset) {
    test::qtApplication();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        TranscriptRewritePresetControls controls(withCustomPreset(),
                                                 TranscriptRewritePresetControls::Presentation::reviewColumn,
                                                 std::nullopt, 300);
        // Counts reports of a changed configuration: cancelling must give none, deleting exactly
        // one.
        int changes = 0;
        controls.onChange = [&](const TranscriptProcessingConfiguration&) { ++changes; };
        controls.show();
        auto* remove = controls.findChild<QPushButton*>("deletePresetButton");
        ASSERT_TRUE(remove && remove->isEnabled());
        remove->click();
        QPointer<QMessageBox> box = shownQuestion();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Delete this custom rewrite preset?");
        press(*box, key);
        // Accepts either outcome of the answer, a box already deleted or one that is only hidden.
        EXPECT_FALSE(box && box->isVisible());
        EXPECT_EQ(changes, 0);
        ASSERT_EQ(controls.configuration().userPromptPresets.size(), 1u);

        // Pressing Delete itself removes it.
        remove->click();
        // The assignment is intended: the second click opens a question again, and the pointer has
        // to be aimed at it before it is tested and used.
        ASSERT_TRUE(box = shownQuestion());
        DestructiveQuestion::destroyButton(*box)->click();
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(controls.configuration().userPromptPresets.empty());
    }
}

}  // namespace app_unit_DestructiveQuestionTests
}  // namespace quorlane
