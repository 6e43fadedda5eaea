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

namespace quorlane {
namespace app_unit_OwnWindowKeyboardWatchTests {

using namespace std::chrono_literals;

MonotonicTime now() { return std::chrono::steady_clock::now(); }

TEST(OwnWindowKeyboardWatch, PopupsAndModalDialogsHoldTheKeyboardUntilShortlyAfterTheyClose) {
    test::qtApplication();
    const auto watch = OwnWindowKeyboardWatch::install();
    EXPECT_FALSE(watch.holdsKeyboard(now()));

    QWidget plain;
    plain.show();
    QApplication::processEvents();
    EXPECT_FALSE(watch.holdsKeyboard(now())) << "a plain window keeps Escape for whoever listens";

    QMenu menu;
    menu.addAction("Quit");
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_TRUE(watch.holdsKeyboard(now() + 60s)) << "for as long as it shows";
    menu.hide();
    QApplication::processEvents();
    const MonotonicTime closed = now();
    EXPECT_TRUE(watch.holdsKeyboard(closed)) << "the key that closed it may arrive later";
    EXPECT_FALSE(watch.holdsKeyboard(closed + 1s));

    // A modal dialog destroyed while it shows lets go too.
    auto dialog = std::make_unique<QDialog>();
    dialog->setModal(true);
    dialog->show();
    QApplication::processEvents();
    EXPECT_TRUE(watch.holdsKeyboard(now() + 60s));
    dialog.reset();
    QApplication::processEvents();
    EXPECT_FALSE(watch.holdsKeyboard(now() + 1s));
    plain.hide();
}

}  // namespace app_unit_OwnWindowKeyboardWatchTests
}  // namespace quorlane
