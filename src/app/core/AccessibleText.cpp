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

// On as Qt would have gone without `self`: the handler that was there, or the bridge itself.
void tellPastHandler(QAccessibleEvent* event, QAccessible::UpdateHandler previous, QAccessible::UpdateHandler self) {
    if (previous != nullptr) {
        previous(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

void tellUnlessUnshown(QAccessibleEvent* event) {
    const auto* widget = qobject_cast<const QWidget*>(event->object());
    if (widget != nullptr && !widget->isVisible() && !changesTheTree(event->type())) return;
    tellPastHandler(event, quietUnshownPrevious, &tellUnlessUnshown);
}

const QWidget* showAsOneRoot = nullptr;
QAccessible::UpdateHandler showAsOnePrevious = nullptr;

void tellUnlessShownInsideRoot(QAccessibleEvent* event) {
    const auto* widget = qobject_cast<const QWidget*>(event->object());
    if (event->type() == QAccessible::ObjectShow && widget != nullptr && widget != showAsOneRoot &&
        showAsOneRoot->isAncestorOf(widget))
        return;
    tellPastHandler(event, showAsOnePrevious, &tellUnlessShownInsideRoot);
}

}  // namespace

QuietUnshownWidgets::QuietUnshownWidgets() {
    if (quietUnshownDepth++ == 0) quietUnshownPrevious = QAccessible::installUpdateHandler(&tellUnlessUnshown);
}

QuietUnshownWidgets::~QuietUnshownWidgets() {
    if (--quietUnshownDepth == 0) QAccessible::installUpdateHandler(quietUnshownPrevious);
}

// Nested ones keep the innermost root and hand back the outer one's.
NewWidgetsShowAsOne::NewWidgetsShowAsOne(const QWidget* root) : outerRoot_(showAsOneRoot) {
    showAsOneRoot = root;
    if (outerRoot_ == nullptr) showAsOnePrevious = QAccessible::installUpdateHandler(&tellUnlessShownInsideRoot);
}

NewWidgetsShowAsOne::~NewWidgetsShowAsOne() {
    showAsOneRoot = outerRoot_;
    if (outerRoot_ == nullptr) QAccessible::installUpdateHandler(showAsOnePrevious);
}

}  // namespace quorlane
