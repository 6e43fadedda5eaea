/*
 * Shows the message first and only then looks for a visible Qt balloon, since showMessage does not
 * report which way it went; a balloon found is named and announced, and the accessible factory
 * gives it its notification role.
 */
#include "app/core/TrayMessageRead.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLatin1String>
#include <QWidget>

namespace quorlane {

namespace {

constexpr const char* balloonClass = "QBalloonTip";

QAccessibleInterface* balloonAsNotification(const QString& className, QObject* object) {
    if (className != QLatin1String(balloonClass) || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

void showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int milliseconds) {
    // Qt caches an interface per object, so the factory must be in place before a reader first
    // asks about a balloon.
    static const bool installed = [] {
        QAccessible::installFactory(balloonAsNotification);
        return true;
    }();
    (void)installed;
    tray.showMessage(title, text, icon, milliseconds);
    // A notification service took it where no balloon of Qt's shows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->inherits(balloonClass) || !window->isVisible()) continue;
        window->setAccessibleName(title);
        window->setAccessibleDescription(text);
        for (auto* button : window->findChildren<QAbstractButton*>())
            if (button->accessibleName().isEmpty() && button->text().isEmpty())
                button->setAccessibleName(QStringLiteral("Close"));
        // Sent last, so a reader that queries the balloon on this event finds its title, text and
        // button name.
        QAccessibleEvent shown(window, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

}  // namespace quorlane
