/*
 * Shows each alert as a QMessageBox run through ModalDialog::exec with the shared watcher, or, for
 * the two quit variants, as a QuitNotice under quitNoticeName. The boxes live on the stack, so
 * confirm reads its answer before its box is destroyed.
 */
#include "app/shell/QtAlerts.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "app/core/ModalDialog.hpp"
#include "app/core/QuitNotice.hpp"

namespace quorlane {

QtAlerts::QtAlerts(std::shared_ptr<WindowDestructionWatching> watcher) : watcher_(std::move(watcher)) {}

void QtAlerts::inform(const std::string& title, const std::string& message) {
    // The title is passed twice, as window title and as main text, so it can still be read where
    // the window has no title bar.
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    ModalDialog::exec(box, watcher_);
}

bool QtAlerts::confirm(const std::string& title, const std::string& message, const std::string& confirmButton,
                       const std::string& cancelButton) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    QPushButton* confirming = box.addButton(QString::fromStdString(confirmButton), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(cancelButton), QMessageBox::RejectRole);
    box.setDefaultButton(confirming);
    ModalDialog::exec(box, watcher_);
    // Only the confirming button counts as yes: cancel, Escape or no clicked button at all
    // compares unequal and gives false.
    return box.clickedButton() == confirming;
}

void QtAlerts::sayAtQuit(const std::string& title, const std::string& message) {
    QuitNotice::show(title, message, quitNoticeName);
}

void QtAlerts::sayAtQuitUntil(const std::string& title, const std::string& message,
                              const std::function<bool()>& settled) {
    QuitNotice::show(title, message, quitNoticeName, settled);
}

}  // namespace quorlane
