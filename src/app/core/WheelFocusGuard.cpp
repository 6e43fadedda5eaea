/*
 * Filters the whole application's events, so combo and spin boxes in dialogs opened later are
 * covered without registering them.
 */
#include "app/core/WheelFocusGuard.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace quorlane {

WheelFocusGuard::WheelFocusGuard(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
}

bool WheelFocusGuard::guards(const QWidget* widget) const {
    // window() stops at a dialog's own edge, so each pass hops to its parent's window: a control
    // in a sheet over window_ matches on the second.
    for (const QWidget* w = widget->window(); w != nullptr; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == window_) return true;
    return false;
}

bool WheelFocusGuard::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() != QEvent::Wheel && event->type() != QEvent::Polish) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!qobject_cast<QComboBox*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget)) return false;
    if (!guards(widget)) return false;
    if (event->type() == QEvent::Polish) {
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (widget->hasFocus()) return false;
    // Returning true keeps the wheel from the control; the ignored flag makes Qt offer it to the
    // parent.
    event->ignore();
    return true;
}

}  // namespace quorlane
