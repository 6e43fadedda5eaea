#include "app/core/KeyboardNavigation.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <numeric>

namespace quorlane {

namespace {

bool isTabStop(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && !widget->focusProxy();
}

// Children of `container` in their order on the screen, the stops among them and under them.
void collectStops(QWidget* container, std::vector<QWidget*>& stops) {
    std::vector<QWidget*> children;
    std::vector<QRect> boxes;
    for (QObject* object : container->children()) {
        if (!object->isWidgetType()) continue;
        auto* child = static_cast<QWidget*>(object);
        if (child->isWindow() || child->isHidden()) continue;
        children.push_back(child);
        boxes.push_back(child->geometry());
    }
    for (std::size_t index : KeyboardNavigation::readingOrder(boxes)) {
        QWidget* child = children[index];
        if (isTabStop(child)) {
            stops.push_back(child);
            // A compound control's parts move with it; a checkable group's rows are its own stops.
            if (!qobject_cast<QGroupBox*>(child)) continue;
        }
        collectStops(child, stops);
    }
}

// Tab leaves an editor, a toolbar's buttons are stops and a bare scroll area is none.
void prepareForKeyboard(QWidget* widget) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) plain->setTabChangesFocus(true);
    else if (auto* rich = qobject_cast<QTextEdit*>(widget)) rich->setTabChangesFocus(true);
    else if (qobject_cast<QScrollArea*>(widget)) widget->setFocusPolicy(Qt::NoFocus);
    else if (qobject_cast<QToolButton*>(widget) && qobject_cast<QToolBar*>(widget->parentWidget()))
        widget->setFocusPolicy(Qt::TabFocus);
}

// The whole of `widget` in the view where it fits, else its top. (Qt's own ensureWidgetVisible
// shows only an editor's cursor line, which leaves most of a tall editor below the view.)
void bringIntoView(QScrollArea* area, QWidget* widget) {
    constexpr int xmargin = 16;
    constexpr int ymargin = 24;
    const QRect box(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
    const QSize view = area->viewport()->size();
    const int x = box.center().x();
    const int xreach = std::min(box.width() / 2 + xmargin, view.width() / 2);
    if (box.height() + 2 * ymargin <= view.height())
        area->ensureVisible(x, box.center().y(), xreach, box.height() / 2 + ymargin);
    else
        area->ensureVisible(x, box.top(), xreach, ymargin);
}

// Types a tab where a multi-line editor takes text; false where it takes none.
bool typeTab(QWidget* widget) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly()) {
        plain->insertPlainText(QStringLiteral("\t"));
        return true;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(widget); rich && !rich->isReadOnly()) {
        rich->insertPlainText(QStringLiteral("\t"));
        return true;
    }
    return false;
}

}  // namespace

KeyboardNavigation::KeyboardNavigation(QWidget* window) : QObject(window), window_(window) { follow(window); }

void KeyboardNavigation::follow(QWidget* widget) {
    // Only the window's own tree is filtered (its sheets and dialogs included): each widget as it joins.
    prepareForKeyboard(widget);
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        prepareForKeyboard(child);
        child->installEventFilter(this);
    }
}

std::vector<std::size_t> KeyboardNavigation::readingOrder(const std::vector<QRect>& boxes) {
    std::vector<std::size_t> byTop(boxes.size());
    std::iota(byTop.begin(), byTop.end(), std::size_t{0});
    std::stable_sort(byTop.begin(), byTop.end(), [&](std::size_t a, std::size_t b) {
        return std::pair{boxes[a].top(), boxes[a].left()} < std::pair{boxes[b].top(), boxes[b].left()};
    });
    std::vector<std::size_t> order;
    order.reserve(boxes.size());
    for (std::size_t first = 0; first < byTop.size();) {
        const QRect& head = boxes[byTop[first]];
        const int middle = head.top() + std::max(1, head.height() / 2);
        std::size_t end = first + 1;
        while (end < byTop.size() && boxes[byTop[end]].top() < middle) ++end;
        std::stable_sort(byTop.begin() + static_cast<std::ptrdiff_t>(first), byTop.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::size_t a, std::size_t b) { return boxes[a].left() < boxes[b].left(); });
        order.insert(order.end(), byTop.begin() + static_cast<std::ptrdiff_t>(first),
                     byTop.begin() + static_cast<std::ptrdiff_t>(end));
        first = end;
    }
    return order;
}

std::vector<QWidget*> KeyboardNavigation::stopsInScreenOrder(QWidget* window) {
    std::vector<QWidget*> stops;
    collectStops(window, stops);
    return stops;
}

bool KeyboardNavigation::guards(const QWidget* widget) const {
    for (const QWidget* w = widget->window(); w != nullptr; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == window_) return true;
    return false;
}

void KeyboardNavigation::layChain() const {
    const std::vector<QWidget*> stops = stopsInScreenOrder(window_);
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

bool KeyboardNavigation::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::ChildAdded:
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
                follow(static_cast<QWidget*>(child));
            return false;
        case QEvent::Polish:
            if (guards(widget)) prepareForKeyboard(widget);
            return false;
        case QEvent::FocusIn: {
            if (widget->window() != window_) return false;
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A click or a redraw moves no view: only focus the keyboard moved is brought into it.
            if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason)
                return false;
            for (QWidget* outer = widget->parentWidget(); outer && outer != window_; outer = outer->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(outer); area && area->widget() &&
                                                                     area->widget()->isAncestorOf(widget))
                    bringIntoView(area, widget);
            return false;
        }
        case QEvent::KeyPress: {
            if (widget->window() != window_) return false;
            const auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
            if (tab && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
                if (widget == window_->focusWidget() || widget == window_) layChain();
                return false;
            }
            if (key->key() == Qt::Key_Tab && modifiers == Qt::ControlModifier) return typeTab(widget);
            // Only an Escape that every control under the focus left alone reaches the window.
            if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && widget == window_) {
                window_->close();
                return true;
            }
            return false;
        }
        default: return false;
    }
}

}  // namespace quorlane
