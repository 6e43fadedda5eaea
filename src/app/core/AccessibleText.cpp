/*
 * Cuts down the accessibility events that reach screen readers. The two setters skip values that
 * are already in place, while the two scope classes install a Qt update handler that drops some
 * events and passes the rest to the handler it replaced. With both scopes alive the handlers form
 * a chain, newest first, ending at the bridge. Since each scope restores the handler it found,
 * scopes must end in the reverse order of their creation.
 */
#include "app/core/AccessibleText.hpp"

#include <QWidget>

#include <algorithm>
#include <vector>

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

// Counts the living scopes. Only the outermost installs and restores the handler; a nested install
// would save the filter as its own predecessor and make it call itself without end.
int quietUnshownDepth = 0;
QAccessible::UpdateHandler quietUnshownPrevious = nullptr;

// The tree's own changes keep the reader's picture of it whole; the rest is state it reads anyway.
bool changesTheTree(QAccessible::Event type) {
    return type == QAccessible::ObjectCreated || type == QAccessible::ObjectDestroyed ||
           type == QAccessible::ObjectShow || type == QAccessible::ObjectHide || type == QAccessible::ObjectReorder ||
           type == QAccessible::ParentChanged || type == QAccessible::Focus;
}

// On as Qt would have gone without this handler: the handler that was there, or the bridge itself.
void tellPastHandler(QAccessibleEvent* event, QAccessible::UpdateHandler previous) {
    if (previous != nullptr) previous(event);
    else tellScreenReaders(event);
}

void tellUnlessUnshown(QAccessibleEvent* event) {
    const auto* widget = qobject_cast<const QWidget*>(event->object());
    // Events whose object is not a widget, or is null, pass through. isVisible() is also false for
    // a widget whose parent is hidden, so a pane's children stay quiet until the pane shows.
    if (widget != nullptr && !widget->isVisible() && !changesTheTree(event->type())) return;
    tellPastHandler(event, quietUnshownPrevious);
}

std::vector<const QWidget*> shownAsOneRoots;
QAccessible::UpdateHandler shownAsOnePrevious = nullptr;

bool insideAShownAsOneRoot(const QWidget* widget) {
    return std::ranges::any_of(shownAsOneRoots, [&](const QWidget* root) {
        // The root itself is excluded, so its own show or hide is still told. A null root matches
        // nothing but keeps its place in the list.
        return root != nullptr && widget != root && root->isAncestorOf(widget);
    });
}

void tellUnlessInsideAShownAsOneRoot(QAccessibleEvent* event) {
    const auto* widget = qobject_cast<const QWidget*>(event->object());
    const QAccessible::Event type = event->type();
    if ((type == QAccessible::ObjectShow || type == QAccessible::ObjectHide) && widget != nullptr &&
        insideAShownAsOneRoot(widget))
        return;
    tellPastHandler(event, shownAsOnePrevious);
}

}  // namespace

QuietUnshownWidgets::QuietUnshownWidgets() {
    if (quietUnshownDepth++ == 0) quietUnshownPrevious = QAccessible::installUpdateHandler(&tellUnlessUnshown);
}

QuietUnshownWidgets::~QuietUnshownWidgets() {
    if (--quietUnshownDepth == 0) QAccessible::installUpdateHandler(quietUnshownPrevious);
}

void tellScreenReaders(QAccessibleEvent* event) {
    // A handler installed while this one runs stays: only the one current now steps aside.
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    // With no handler installed Qt passes the event straight to the bridge; with the current one
    // still in place, this call would enter it again.
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

ShownAsOne::ShownAsOne(const QWidget* root) {
    if (shownAsOneRoots.empty()) shownAsOnePrevious = QAccessible::installUpdateHandler(&tellUnlessInsideAShownAsOneRoot);
    shownAsOneRoots.push_back(root);
}

ShownAsOne::~ShownAsOne() {
    // Removes the newest root, whichever object is being destroyed, so nested scopes must end last
    // in, first out.
    shownAsOneRoots.pop_back();
    if (shownAsOneRoots.empty()) QAccessible::installUpdateHandler(shownAsOnePrevious);
}

}  // namespace quorlane
