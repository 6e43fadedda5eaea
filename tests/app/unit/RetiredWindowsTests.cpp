#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "../AppTestApplication.hpp"
#include "ScriptedWindowDestruction.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/RetiredWindows.hpp"

namespace quorlane {
namespace app_RetiredWindowsTests {

// A kept window whose button asks for a confirmation on the stack, as the Models pane does, and
// whose code after the answer reads the box and the window.
struct ConfirmingWindow {
    QPointer<QWidget> window = new QWidget(nullptr, Qt::Window);
    QPushButton* button = new QPushButton(QStringLiteral("Delete"), window);
    int answered = 0;
    bool confirmed = false;
    bool secondBox = false;  // asks again after the first box, as a failure notice would

    ConfirmingWindow() {
        new QVBoxLayout(window);
        window->layout()->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, window, [this] {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete?"), QStringLiteral("Delete?"),
                            QMessageBox::Cancel, window);
            auto* confirm = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
            box.exec();
            confirmed = box.clickedButton() == confirm;
            if (secondBox) {
                QMessageBox again(QMessageBox::Information, QStringLiteral("Note"), QStringLiteral("Note"),
                                  QMessageBox::Ok, window);
                again.exec();
            }
            answered += window->isVisible() ? 10 : 1;
        });
    }
};

class RetiredWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }
};

// Lost while its confirmation runs: the box ends as cancelled (and a box its code opens after it),
// the code after exec runs on the live, hidden window, and the window goes once that code returned.
// All of it from a running loop, as the window's code runs in the application.
TEST_F(RetiredWindowsTest, AWindowLostWhileItsDialogsRunGoesOnlyOnceTheirCallersReturned) {
    for (const bool secondBox : {false, true}) {
        SCOPED_TRACE(secondBox ? "a second box after the first" : "one box");
        auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
        RetiredWindows retired;
        ConfirmingWindow kept;
        kept.secondBox = secondBox;
        test::fromRunningLoop([&] {
            NativeWindowLoss::watch(kept.window, destruction, [&] { retired.take(kept.window); });
            kept.window->show();
            const auto native = static_cast<std::uint64_t>(kept.window->winId());
            QTimer::singleShot(0, [&] { destruction->destroy(native); });
            kept.button->click();
            EXPECT_EQ(kept.answered, 1) << "the caller went on, on a hidden window";
            EXPECT_FALSE(kept.confirmed);
            EXPECT_TRUE(kept.window);
            EXPECT_EQ(retired.held(), 1u);
        });
        EXPECT_TRUE(test::runLoopUntil([&] { return kept.window.isNull(); }))
            << "deleted once back at the window's own loop level";
        EXPECT_EQ(retired.held(), 0u);
    }
}

// The code that let a window go may pump events before it returns (a handler of the window's
// own, here its close): nothing is deleted under it; the window goes once the loop has it back.
// A window made before any loop ran goes as well.
TEST_F(RetiredWindowsTest, AProcessEventsAfterTakeDeletesNothingAndAWindowMadeBeforeTheLoopGoes) {
    RetiredWindows retired;
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    QPointer<QWidget> window = new QWidget(nullptr, Qt::Window);
    NativeWindowLoss::watch(window, destruction, [] {});  // watched outside any loop
    auto* button = new QPushButton(QStringLiteral("Close"), window);
    bool aliveAfterPumping = false;
    QObject::connect(button, &QPushButton::clicked, window, [&] {
        retired.take(window);
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        aliveAfterPumping = !window.isNull() && window->isHidden() && button->parentWidget() == window;
    });
    window->show();
    test::fromRunningLoop([&] { button->click(); });
    EXPECT_TRUE(aliveAfterPumping) << "deleted while its handler still ran";
    EXPECT_TRUE(test::runLoopUntil([&] { return window.isNull(); })) << "never deleted from the running loop";
    EXPECT_EQ(retired.held(), 0u);
}

// With no owner object a window's holder goes with it; a holder that goes first takes its windows.
TEST_F(RetiredWindowsTest, AHolderDeletesWhatItHoldsWhenItGoesAndARetiredWindowGoesByItself) {
    QPointer<QWidget> alone = new QWidget(nullptr, Qt::Window);
    alone->show();
    RetiredWindows::retire(alone);
    EXPECT_FALSE(alone->isVisible());
    EXPECT_TRUE(test::runLoopUntil([&] { return alone.isNull(); }));

    QPointer<QWidget> held = new QWidget(nullptr, Qt::Window);
    {
        RetiredWindows retired;
        retired.take(held);
        EXPECT_TRUE(held);
    }
    EXPECT_FALSE(held);
}

}  // namespace app_RetiredWindowsTests
}  // namespace quorlane
