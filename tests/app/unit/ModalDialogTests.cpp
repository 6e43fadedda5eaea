#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>

#include "../AppTestApplication.hpp"
#include "ScriptedWindowDestruction.hpp"
#include "app/core/ModalDialog.hpp"
#include "app/core/NativeWindowLoss.hpp"

namespace quorlane {
namespace app_ModalDialogTests {

class ModalDialogTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }
    std::shared_ptr<test::ScriptedWindowDestruction> destruction = std::make_shared<test::ScriptedWindowDestruction>();

    // Destroys `dialog`'s native window, as another client would, once it shows.
    void destroyWhenShown(QDialog& dialog) {
        auto* poll = new QTimer(&dialog);
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, &dialog, [this, &dialog, poll] {
            if (!dialog.isVisible()) return;
            poll->stop();
            destruction->destroy(static_cast<std::uint64_t>(dialog.internalWinId()));
        });
        poll->start();
    }
};

// An alert of no window, and a confirmation of a watched window that finds the window's watcher:
// each destroyed while its loop runs answers as cancelled, and the same box shows again after.
TEST_F(ModalDialogTest, ADestroyedModalDialogReturnsAsCancelledAndCanBeShownAgain) {
    QWidget owner(nullptr, Qt::Window);
    NativeWindowLoss::watch(&owner, destruction, [] {});
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "a confirmation of a watched window" : "an alert of no window");
        QMessageBox box(QMessageBox::Warning, "Delete?", "Delete?", QMessageBox::Cancel, owned ? &owner : nullptr);
        auto* confirm = box.addButton("Delete", QMessageBox::DestructiveRole);
        destroyWhenShown(box);
        EXPECT_EQ(ModalDialog::exec(box, owned ? nullptr : destruction), QDialog::Rejected);
        EXPECT_NE(box.clickedButton(), confirm);
        EXPECT_FALSE(box.isVisible());

        // Shown again (a native window of its own again) and answered.
        QTimer::singleShot(0, &box, [confirm] { confirm->click(); });
        ModalDialog::exec(box, owned ? nullptr : destruction);
        EXPECT_EQ(box.clickedButton(), confirm);
    }
}

// A sheet opened on its window: destroyed, it finishes rejected and goes, so its owner makes a
// new one; one answered normally stays for its owner.
TEST_F(ModalDialogTest, ADestroyedOpenedDialogFinishesRejectedAndGoes) {
    QWidget owner(nullptr, Qt::Window);
    NativeWindowLoss::watch(&owner, destruction, [] {});
    owner.show();
    QPointer<QDialog> sheet = new QDialog(&owner);
    int finished = -1;
    QObject::connect(sheet, &QDialog::finished, [&](int result) { finished = result; });
    QEventLoop loop;  // as in the running application
    QObject::connect(sheet, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, [&] {
        ModalDialog::open(sheet);
        destruction->destroy(static_cast<std::uint64_t>(sheet->internalWinId()));
    });
    loop.exec();
    EXPECT_EQ(finished, QDialog::Rejected);
    EXPECT_FALSE(sheet) << "a dialog whose window is gone is not kept to be shown again";

    QPointer<QDialog> kept = new QDialog(&owner);
    ModalDialog::open(kept);
    kept->accept();
    QApplication::processEvents();
    EXPECT_TRUE(kept);
    delete kept.data();
}

}  // namespace app_ModalDialogTests
}  // namespace quorlane
