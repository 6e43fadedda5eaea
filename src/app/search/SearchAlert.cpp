/*
 * Builds a message box from an alert, runs it modally and turns the clicked button into its index
 * in the alert's list.
 */
#include "app/search/SearchAlert.hpp"

#include <QMessageBox>
#include <QPushButton>

#include "app/core/ModalDialog.hpp"

namespace quorlane {

int presentSearchAlert(const SearchAlert& alert, const std::shared_ptr<WindowDestructionWatching>& watcher) {
    QMessageBox box;
    box.setIcon(alert.style == SearchAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(alert.title));
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.text));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Kept in the alert's order, since the box may arrange its buttons by role and platform.
    std::vector<QAbstractButton*> buttons;
    if (alert.buttons.empty()) {
        buttons.push_back(box.addButton(QMessageBox::Ok));
    } else {
        for (std::size_t i = 0; i < alert.buttons.size(); ++i)
            buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]),
                                            i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    ModalDialog::exec(box, watcher);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return int(i);
    // With three buttons this answers 2; with the lone OK button it answers 0, the same as a
    // click.
    return int(buttons.size()) - 1;  // closed: like the last (cancelling) button
}

}  // namespace quorlane
