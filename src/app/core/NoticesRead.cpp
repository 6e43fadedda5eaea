#include "app/core/NoticesRead.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QLatin1String>
#include <QWidget>

#include <functional>

namespace quorlane {

namespace {

constexpr const char* balloonClass = "QBalloonTip";
// Set on a window that shows notices at times; true while it shows one.
constexpr const char* noticeProperty = "quorlaneNoticeShown";

// A notification while its window shows a notice, else as Qt reads a plain window.
class NoticeWindowAccessible : public QAccessibleWidget {
public:
    explicit NoticeWindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Client) {}
    QAccessible::Role role() const override {
        const QVariant shown = widget()->property(noticeProperty);
        return !shown.isValid() || shown.toBool() ? QAccessible::Notification : QAccessibleWidget::role();
    }
};

QAccessibleInterface* noticeWindowAccessible(const QString& className, QObject* object) {
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(balloonClass) || widget->property(noticeProperty).isValid())
        return new NoticeWindowAccessible(widget);
    return nullptr;
}

// The notice goes with the window's hiding: its next showing (dictation's own status) is none.
class NoticeEndsOnHide : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->property(noticeProperty).toBool()) {
            watched->setProperty(noticeProperty, false);
            static_cast<QWidget*>(watched)->setAccessibleName(QString());
        }
        return false;
    }
};

}  // namespace

void readNoticesAsNotifications() {
    static const bool installed = [] {
        QAccessible::installFactory(noticeWindowAccessible);
        return true;
    }();
    (void)installed;
}

void markAsNoticeWindow(QWidget* window) {
    readNoticesAsNotifications();
    window->setProperty(noticeProperty, false);
    window->installEventFilter(new NoticeEndsOnHide(window));
}

void showNotice(QWidget* window, const QString& title, const std::function<void()>& show) {
    const bool wasShown = window != nullptr && window->isVisible();
    if (window != nullptr) {
        window->setProperty(noticeProperty, true);
        window->setAccessibleName(title);
    }
    show();
    // Qt tells a window's showing, not a notice put into one already on the screen.
    if (!wasShown || window == nullptr || !window->isVisible()) return;
    QAccessibleEvent shown(window, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void showTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int milliseconds) {
    readNoticesAsNotifications();
    tray.showMessage(title, text, icon, milliseconds);
    // A notification service took it where no balloon of Qt's shows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->inherits(balloonClass) || !window->isVisible()) continue;
        for (auto* button : window->findChildren<QAbstractButton*>())
            if (button->accessibleName().isEmpty() && button->text().isEmpty())
                button->setAccessibleName(QStringLiteral("Close"));
        window->setAccessibleName(title);
        QAccessibleEvent shown(window, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

}  // namespace quorlane
