#include "app/core/FocusHeardBeforeCaret.hpp"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "app/core/AccessibleText.hpp"

namespace quorlane {

namespace {

// The widget whose focus Qt is delivering and has not yet told screen readers of.
QPointer<QObject> focusBeingDelivered;
QAccessible::UpdateHandler focusHeardPrevious = nullptr;

void tellFocusBeforeCaret(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    if (focusBeingDelivered != nullptr && event->object() == focusBeingDelivered &&
        (type == QAccessible::TextCaretMoved || type == QAccessible::TextSelectionChanged))
        return;
    if (type == QAccessible::Focus) focusBeingDelivered = nullptr;
    if (focusHeardPrevious != nullptr) focusHeardPrevious(event);
    else tellScreenReaders(event);
}

}  // namespace

FocusHeardBeforeCaret::FocusHeardBeforeCaret() {
    focusHeardPrevious = QAccessible::installUpdateHandler(&tellFocusBeforeCaret);
    QCoreApplication::instance()->installEventFilter(this);
}

FocusHeardBeforeCaret::~FocusHeardBeforeCaret() {
    QAccessible::installUpdateHandler(focusHeardPrevious);
    focusBeingDelivered = nullptr;
}

bool FocusHeardBeforeCaret::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        focusBeingDelivered = watched;
        // Where Qt tells no focus (a window not active), the next turn of the loop ends the wait.
        QMetaObject::invokeMethod(this, [] { focusBeingDelivered = nullptr; }, Qt::QueuedConnection);
    }
    return false;
}

}  // namespace quorlane
