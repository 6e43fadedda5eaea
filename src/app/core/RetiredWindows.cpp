#include "app/core/RetiredWindows.hpp"

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "app/core/NativeWindowLoss.hpp"

namespace quorlane {

namespace {

// Each dialog's exec (a QMessageBox, a file dialog, a browser) returns as if cancelled, and a menu
// that runs its own loop closes; none is deleted here, its code after exec still holds it.
void endOwnLoops(QWidget* window) {
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->isVisible()) dialog->reject();
    for (QMenu* menu : window->findChildren<QMenu*>())
        if (menu->isVisible()) menu->close();
}

}  // namespace

RetiredWindows::RetiredWindows(QObject* parent) : QObject(parent) {}

RetiredWindows::~RetiredWindows() {
    follow(false);
    for (auto& held : held_) delete held.window.data();
}

void RetiredWindows::retire(QWidget* window) {
    if (!window) return;
    auto* holder = new RetiredWindows;
    holder->selfOwned_ = true;
    holder->take(window);
}

void RetiredWindows::take(QWidget* window) {
    if (!window) return;
    // Code of a window made before the main loop started runs from that loop once it runs.
    held_.push_back({window, std::max(1, NativeWindowLoss::outerLoopLevel(window))});
    endOwnLoops(window);
    window->hide();
    follow(true);
    // The dialogs' loops return to their callers first; the loop is woken to come round again.
    // (Only a loop's own turn looks: from inside an event here, a deletion asked for would run
    // in a processEvents of the code under that event.)
    QTimer::singleShot(0, this, [] {});
}

std::size_t RetiredWindows::held() const {
    return std::ranges::count_if(held_, [](const Held& held) { return !held.window.isNull(); });
}

void RetiredWindows::follow(bool on) {
    if (!on) {
        disconnect(awake_);
        awake_ = {};
        return;
    }
    if (awake_) return;
    // Every turn of whichever loop runs, without a timer spinning while a dialog's loop unwinds.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        awake_ = connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { sweep(); }, Qt::DirectConnection);
}

void RetiredWindows::sweep() {
    const int level = QThread::currentThread()->loopLevel();
    std::erase_if(held_, [](const Held& held) { return held.window.isNull(); });
    for (Held& held : held_) {
        if (held.released) continue;
        if (level > held.loopLevel) {
            endOwnLoops(held.window);  // one its code opened after the first were ended
            continue;
        }
        held.released = true;
        held.window->deleteLater();
    }
    if (!held_.empty()) return;
    follow(false);
    if (selfOwned_) deleteLater();
}

}  // namespace quorlane
