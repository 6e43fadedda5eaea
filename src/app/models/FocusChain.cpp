#include "app/models/FocusChain.hpp"

#include <QWidget>

namespace quorlane {

QWidget* FocusChain::placeAfter(QWidget* anchor, QWidget* root) {
    if (!anchor || !root || anchor->window() != root->window()) return anchor;
    QWidget* previous = anchor;
    QWidget* placed = nullptr;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus)) continue;
        // A compound control (a spin box's field) moves with its owner.
        if (placed && placed->isAncestorOf(widget)) continue;
        QWidget::setTabOrder(previous, widget);
        previous = placed = widget;
    }
    return previous;
}

}  // namespace quorlane
