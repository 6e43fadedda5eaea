#include "app/core/AccessibleText.hpp"

#include <QWidget>

namespace quorlane::AccessibleText {

void setName(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

void setDescription(QWidget* widget, const QString& description) {
    if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

}  // namespace quorlane::AccessibleText

namespace quorlane {

namespace {

int quietUnshownDepth = 0;
QAccessible::UpdateHandler quietUnshownPrevious = nullptr;

// The tree's own changes keep the reader's picture of it whole; the rest is state it reads anyway.
bool changesTheTree(QAccessible::Event type) {
    return type == QAccessible::ObjectCreated || type == QAccessible::ObjectDestroyed ||
           type == QAccessible::ObjectShow || type == QAccessible::ObjectHide || type == QAccessible::ObjectReorder ||
           type == QAccessible::ParentChanged || type == QAccessible::Focus;
}

void tellUnlessUnshown(QAccessibleEvent* event) {
    const auto* widget = qobject_cast<const QWidget*>(event->object());
    if (widget != nullptr && !widget->isVisible() && !changesTheTree(event->type())) return;
    // On as Qt would have gone without us: the handler that was there, or the bridge itself.
    if (quietUnshownPrevious != nullptr) {
        quietUnshownPrevious(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&tellUnlessUnshown);
}

}  // namespace

QuietUnshownWidgets::QuietUnshownWidgets() {
    if (quietUnshownDepth++ == 0) quietUnshownPrevious = QAccessible::installUpdateHandler(&tellUnlessUnshown);
}

QuietUnshownWidgets::~QuietUnshownWidgets() {
    if (--quietUnshownDepth == 0) QAccessible::installUpdateHandler(quietUnshownPrevious);
}

}  // namespace quorlane
