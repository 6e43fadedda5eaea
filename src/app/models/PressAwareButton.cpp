#include "app/models/PressAwareButton.hpp"

#include <QMouseEvent>

namespace quorlane {

bool PressAwareButton::refused(QMouseEvent* event) const {
    return event->button() == Qt::LeftButton && acceptsPress && !acceptsPress(event->timestamp());
}

void PressAwareButton::mousePressEvent(QMouseEvent* event) {
    if (refused(event)) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && onMousePress) onMousePress(event->timestamp());
    QPushButton::mousePressEvent(event);
}

void PressAwareButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The toolkit follows the second press of a double click with this event too.
    if (refused(event)) {
        event->accept();
        return;
    }
    QPushButton::mouseDoubleClickEvent(event);
}

}  // namespace quorlane
