#include "app/shell/QtAlerts.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace quorlane {

void QtAlerts::inform(const std::string& title, const std::string& message) {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.raise();
    box.activateWindow();
    box.exec();
}

bool QtAlerts::confirm(const std::string& title, const std::string& message, const std::string& confirmButton,
                       const std::string& cancelButton) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    QPushButton* confirming = box.addButton(QString::fromStdString(confirmButton), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(cancelButton), QMessageBox::RejectRole);
    box.setDefaultButton(confirming);
    box.raise();
    box.activateWindow();
    box.exec();
    return box.clickedButton() == confirming;
}

}  // namespace quorlane
