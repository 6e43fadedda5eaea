#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../AppTestApplication.hpp"
#include "ScriptedWindowDestruction.hpp"
#include "app/chooser/TranscriptChooserPanel.hpp"
#include "transcript/TranscriptChooserState.hpp"

namespace quorlane {
namespace app_unit_TranscriptChooserPanelTests {

using Backend = SpeechToTextBackend;
using Answers = std::vector<std::optional<TranscriptChooserResult>>;

std::vector<TranscriptGroup> twoTranscripts(const std::string& first, const std::string& second) {
    TranscriptGroup a;
    a.backends = {Backend::appleSpeechAnalyzer};
    a.text = first;
    a.fastestElapsed = 0.8;
    TranscriptGroup b;
    b.backends = {Backend::remoteAPI};
    b.text = second;
    b.fastestElapsed = 1.2;
    return {a, b};
}

void present(TranscriptChooserPanel& panel, const std::string& first, const std::string& second,
             TranscriptChooserPanel::Resolve resolve) {
    panel.present(twoTranscripts(first, second), {}, TranscriptProcessingConfiguration{}, {}, std::nullopt,
                  std::nullopt, {}, std::nullopt, std::move(resolve));
}

class TranscriptChooserPanelTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }
};

// Another client destroys the chooser's window while a row is being edited (Ctrl+Return already
// queued), and the take asks again from the answer. The new presentation keeps its own state, the
// old window stays until the loop comes round with its own state under it, and a call it had
// queued does not answer for the new one.
TEST_F(TranscriptChooserPanelTest, AChooserPresentedAgainAtOnceAfterItsWindowIsLostIsUsable) {
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    TranscriptChooserPanel panel(nullptr, destruction);
    Answers first;
    Answers second;
    QPointer<QWidget> lost;
    bool lostKeptWhileAnswering = false;
    present(panel, "the first take", "the first tape", [&](auto result) {
        first.push_back(result);
        present(panel, "meet at three", "meet at 3", [&](auto again) { second.push_back(again); });
        lostKeptWhileAnswering = lost && !lost->isVisible();
    });
    lost = panel.window();
    ASSERT_TRUE(lost);
    lost->findChild<QToolButton*>("editRow1")->click();
    auto* editor = lost->findChild<QPlainTextEdit*>("rowEditor1");
    ASSERT_TRUE(editor);

    const auto native = static_cast<std::uint64_t>(lost->winId());
    ASSERT_TRUE(destruction->watched.contains(native));
    destruction->watched.at(native)();
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);  // its commit is queued behind the loss
    QApplication::processEvents();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0]) << "a lost window answers none";
    EXPECT_TRUE(lostKeptWhileAnswering) << "the lost window goes only once its caller returned";
    EXPECT_TRUE(second.empty()) << "the lost window's queued commit answered the new presentation";
    EXPECT_TRUE(test::runLoopUntil([&] { return lost.isNull(); })) << "the lost window goes once the loop came round";

    QWidget* shown = panel.window();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(panel.chooser()) << "the new presentation lost its state";
    EXPECT_TRUE(destruction->watched.contains(static_cast<std::uint64_t>(shown->winId())));
    shown->findChild<QCheckBox*>("fillersOption")->setChecked(true);
    shown->findChild<QToolButton*>("editRow1")->click();
    auto* edit = shown->findChild<QPlainTextEdit*>("rowEditor1");
    ASSERT_TRUE(edit);
    edit->setPlainText("um meet at 3:30");
    shown->findChild<QPushButton*>("chooserInsert")->click();
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(second[0]);
    EXPECT_EQ(second[0]->selectedIndex, 1);
    EXPECT_EQ(second[0]->text, "meet at 3:30");
    EXPECT_EQ(first.size(), 1u);
}

void keepPicture(QWidget* window, const std::string& name) {
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    window->grab().save(QString::fromStdString((artifacts / name).string()));
}

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

bool labelledByALabel(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    if (!node) return false;
    const auto labels = node->relations(QAccessible::Label);
    return std::ranges::any_of(labels, [](const auto& relation) {
        return relation.first && !relation.first->text(QAccessible::Name).isEmpty();
    });
}

// What a screen reader reads: every control named, each row's choice with its own transcript, the
// Edit buttons apart, the evaluator by its label; the rows' area is no Tab stop of its own.
TEST_F(TranscriptChooserPanelTest, AScreenReaderTellsEveryControlApart) {
    TranscriptChooserPanel panel(nullptr);
    present(panel, "meet at three", "meat at three", [](auto) {});
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(accessibleName(window->findChild<QSpinBox*>("phraseStepper")).isEmpty());
    const auto radios = window->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    EXPECT_TRUE(accessibleName(radios[0]).contains("meet at three")) << accessibleName(radios[0]).toStdString();
    EXPECT_TRUE(accessibleName(radios[1]).contains("meat at three")) << accessibleName(radios[1]).toStdString();
    const QString edit0 = accessibleName(window->findChild<QToolButton*>("editRow0"));
    const QString edit1 = accessibleName(window->findChild<QToolButton*>("editRow1"));
    EXPECT_FALSE(edit0.isEmpty());
    EXPECT_NE(edit0, edit1);
    auto* rows = window->findChild<QScrollArea*>("chooserRows");
    EXPECT_EQ(rows->focusPolicy() & Qt::TabFocus, 0);
    auto* evaluator = window->findChild<QComboBox*>();
    ASSERT_TRUE(evaluator);
    EXPECT_TRUE(labelledByALabel(evaluator));
    // An edit names the row's editor and its Done button by the row.
    window->findChild<QToolButton*>("editRow1")->click();
    EXPECT_TRUE(accessibleName(window->findChild<QToolButton*>("editRow1")).startsWith("Done"));
    EXPECT_FALSE(accessibleName(window->findChild<QPlainTextEdit*>("rowEditor1")).isEmpty());
    panel.finish(std::nullopt);
}

// A narrow screen (a small one, or a large scale) narrows the chooser: its rows follow the
// visible width, with no horizontal scrolling, and each Edit button stays in view.
TEST_F(TranscriptChooserPanelTest, TheRowsFitANarrowWindow) {
    TranscriptChooserPanel panel(nullptr);
    present(panel, "a long transcript that needs to wrap onto a few lines when the window is narrow",
            "a long transcript that needs to wrap onto a few lines when the window is narrower", [](auto) {});
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    keepPicture(window, "transcript-chooser-as-placed.png");
    window->setMinimumSize(0, 0);
    window->resize(560, 380);
    QApplication::processEvents();
    auto* rows = window->findChild<QScrollArea*>("chooserRows");
    ASSERT_TRUE(rows && rows->widget());
    EXPECT_LT(rows->geometry().right(), window->width());
    EXPECT_LE(rows->widget()->width(), rows->viewport()->width());
    for (const char* name : {"editRow0", "editRow1"}) {
        auto* edit = window->findChild<QToolButton*>(name);
        const QPoint right = edit->mapTo(rows->viewport(), QPoint(edit->width(), 0));
        EXPECT_LE(right.x(), rows->viewport()->width()) << name;
    }
    EXPECT_LE(window->findChild<QPushButton*>("chooserInsert")->geometry().right(), window->width());
    panel.finish(std::nullopt);
}

}  // namespace app_unit_TranscriptChooserPanelTests
}  // namespace quorlane
