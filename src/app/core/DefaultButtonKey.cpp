/*
 * Turns a plain Return or Enter press that reaches the scope or its window into a click on the
 * button, and consumes that press whether or not the click was allowed.
 */
#include "app/core/DefaultButtonKey.hpp"

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace quorlane {

DefaultButtonKey::DefaultButtonKey(QWidget* scope, QPushButton* button, std::function<bool()> active)
    : QObject(scope), button_(button), active_(std::move(active)) {
    scope->installEventFilter(this);
    if (QWidget* window = scope->window(); window != scope) window->installEventFilter(this);
}

bool DefaultButtonKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, so that bit is masked out first; Shift+Return
    // keeps its modifier and passes through.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!returnKey || modifiers != Qt::NoModifier) return QObject::eventFilter(watched, event);
    if (button_ && (!active_ || active_())) button_->click();  // a disabled button ignores the click
    return true;
}

}  // namespace quorlane
