/*
 * Keeps one window and turns its close event or the loss of its native window into a single call
 * to the owner. adopt sets up both sources, end lets through only what concerns the current
 * window, and release cuts the window off and passes it to retired_.
 */
#include "app/core/OwnedWindow.hpp"

#include <QEvent>
#include <QWidget>

#include <optional>

#include "app/core/AccessibleText.hpp"
#include "app/core/KeyboardNavigation.hpp"
#include "app/core/NativeWindowLoss.hpp"

namespace quorlane {

OwnedWindow::OwnedWindow(std::shared_ptr<WindowDestructionWatching> destruction, QObject* parent)
    : QObject(parent), destruction_(std::move(destruction)) {}

OwnedWindow::~OwnedWindow() { delete window_.data(); }

void OwnedWindow::adopt(QWidget* window, std::function<void(End)> ended, Keys keys) {
    release();
    if (!window) return;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(this);
    switch (keys) {
        case Keys::navigation: new KeyboardNavigation(window); break;
        case Keys::own: break;
    }
    NativeWindowLoss::watch(window, destruction_, [this, shown = QPointer<QWidget>(window)] {
        end(shown, End::lost);
    });
    window_ = window;
    ended_ = std::move(ended);
}

void OwnedWindow::present() const {
    if (!window_) return;
    {
        // A window shown for the first time holds only widgets no reader knows: it hears one
        // event, not one for each of them.
        std::optional<ShownAsOne> asOne;
        if (!window_->testAttribute(Qt::WA_WState_ExplicitShowHide)) asOne.emplace(window_);
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
}

void OwnedWindow::release() {
    ended_ = nullptr;
    QWidget* window = window_;
    if (!window) return;
    // Cleared before take(), which rejects the window's open dialogs: code run by that finds no
    // shown window and no callback.
    window_ = nullptr;
    window->removeEventFilter(this);
    retired_.take(window);
}

bool OwnedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close || watched != window_) return QObject::eventFilter(watched, event);
    end(window_, End::closed);
    return true;
}

void OwnedWindow::end(QWidget* window, End how) {
    if (!shows(window)) return;  // an older window, already let go
    // Moved out first, so a release() or adopt() inside the callback cannot destroy the function
    // while it runs, and a second close finds nothing to call.
    if (const auto ended = std::exchange(ended_, nullptr)) ended(how);
}

}  // namespace quorlane
