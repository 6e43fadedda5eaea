// Which of the application's own windows take the keyboard (and with it an Escape): popup menus
// and modal dialogs while they show, and for a moment after they close; plain windows never.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include <chrono>
#include <memory>

#include "../AppTestApplication.hpp"
#include "app/features/OwnWindowKeyboardWatch.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace app_unit_OwnWindowKeyboardWatchTests {

using namespace std::chrono_literals;

TEST(OwnWindowKeyboardWatch, PopupsAndModalDialogsHoldTheKeyboardUntilShortlyAfterTheyClose) {
    test::qtApplication();
    // The asker's clock: a close stamped by any other would be compared with times it never gave.
    const auto clock = std::make_shared<ManualClock>();
    const auto watch = OwnWindowKeyboardWatch::install(clock);
    EXPECT_FALSE(watch.holdsKeyboard(clock->now()));

    QWidget plain;
    plain.show();
    QApplication::processEvents();
    EXPECT_FALSE(watch.holdsKeyboard(clock->now())) << "a plain window keeps Escape for whoever listens";

    QMenu menu;
    menu.addAction("Quit");
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    clock->advance(60s);
    EXPECT_TRUE(watch.holdsKeyboard(clock->now())) << "for as long as it shows";
    menu.hide();
    QApplication::processEvents();
    clock->advance(400ms);
    EXPECT_TRUE(watch.holdsKeyboard(clock->now())) << "the key that closed it may arrive later";
    clock->advance(200ms);
    EXPECT_FALSE(watch.holdsKeyboard(clock->now()));

    auto dialog = std::make_unique<QDialog>();
    dialog->setModal(true);
    dialog->show();
    QApplication::processEvents();
    EXPECT_TRUE(watch.holdsKeyboard(clock->now()));
    dialog->hide();
    QApplication::processEvents();
    clock->advance(1s);
    EXPECT_FALSE(watch.holdsKeyboard(clock->now()));
    plain.hide();
}

// A dialog whose native window the test can take away.
class NativeWindowDialog : public QDialog {
public:
    using QWidget::destroy;
};

TEST(OwnWindowKeyboardWatch, AModalDialogDestroyedWithoutAHideLetsGo) {
    test::qtApplication();
    const auto clock = std::make_shared<ManualClock>();
    const auto watch = OwnWindowKeyboardWatch::install(clock);

    auto dialog = std::make_unique<NativeWindowDialog>();
    dialog->setModal(true);
    dialog->show();
    QApplication::processEvents();
    ASSERT_TRUE(watch.holdsKeyboard(clock->now()));
    // Its native window goes first (as when another program destroys it): Qt then sends the
    // widget no Hide, neither now nor when it is deleted, so only its destruction tells.
    dialog->destroy();
    QApplication::processEvents();
    clock->advance(1s);
    ASSERT_TRUE(watch.holdsKeyboard(clock->now())) << "a Hide reached the watch: this test would show nothing";
    dialog.reset();
    QApplication::processEvents();
    EXPECT_TRUE(watch.holdsKeyboard(clock->now())) << "it has just closed";
    clock->advance(1s);
    EXPECT_FALSE(watch.holdsKeyboard(clock->now()));
}

}  // namespace app_unit_OwnWindowKeyboardWatchTests
}  // namespace quorlane
