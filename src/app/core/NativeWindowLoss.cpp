#include "app/core/NativeWindowLoss.hpp"

#include <QEvent>
#include <QThread>
#include <QWidget>

#include <algorithm>

#include "app/core/QtMainThread.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {

namespace {

int currentLoopLevel() { return QThread::currentThread()->loopLevel(); }

}  // namespace

NativeWindowLoss* NativeWindowLoss::watch(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher,
                                          std::function<void()> lost) {
    if (!window || !watcher) return nullptr;
    return new NativeWindowLoss(window, std::move(watcher), std::move(lost));  // a child of the widget
}

std::shared_ptr<WindowDestructionWatching> NativeWindowLoss::watcherFor(const QWidget* widget) {
    for (const QWidget* window = widget ? widget->window() : nullptr; window != nullptr;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        for (const QObject* child : window->children())
            if (const auto* loss = dynamic_cast<const NativeWindowLoss*>(child)) return loss->watcher_;
    return nullptr;
}

bool NativeWindowLoss::watches(const QWidget* window) {
    if (window)
        for (const QObject* child : window->children())
            if (dynamic_cast<const NativeWindowLoss*>(child)) return true;
    return false;
}

int NativeWindowLoss::outerLoopLevel(const QWidget* window) {
    if (window)
        for (const QObject* child : window->children())
            if (const auto* loss = dynamic_cast<const NativeWindowLoss*>(child))
                return std::min(loss->outerLoopLevel_, currentLoopLevel());
    return currentLoopLevel();
}

NativeWindowLoss::NativeWindowLoss(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher,
                                   std::function<void()> lost)
    : QObject(window), window_(window), watcher_(std::move(watcher)), lost_(std::move(lost)),
      outerLoopLevel_(currentLoopLevel()) {
    // winId() marks the widget native, and Qt then makes every widget of the window it belongs to
    // native too: a dialog's native window is followed from its WinIdChange once it is made.
    if (!window_->parentWidget()) window_->winId();
    follow(static_cast<std::uint64_t>(window_->internalWinId()));
    window_->installEventFilter(this);
}

NativeWindowLoss::~NativeWindowLoss() {
    lifetime_.end();
    if (native_ != 0) watcher_->forget(native_);
}

bool NativeWindowLoss::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    // The window's own code runs from the loops that deliver its events; a dialog it opens runs
    // a loop above the lowest of them.
    outerLoopLevel_ = std::min(outerLoopLevel_, currentLoopLevel());
    // The toolkit made or dropped the widget's native window itself (a close drops it): only the
    // one the widget has now is watched.
    if (event->type() == QEvent::WinIdChange) follow(static_cast<std::uint64_t>(window_->internalWinId()));
    return false;
}

void NativeWindowLoss::follow(std::uint64_t native) {
    if (native == native_) return;
    if (native_ != 0) watcher_->forget(native_);
    native_ = native;
    if (native_ == 0) return;
    watcher_->watch(native_, [owner = lifetime_.owner(), this, native] {
        QtMainThread::shared()->post(owner, [this, native] { destroyed(native); });
    });
}

void NativeWindowLoss::destroyed(std::uint64_t native) {
    // Only the native window the toolkit still takes for the widget's is a loss; one it dropped or
    // replaced reported late.
    if (native != native_ || static_cast<std::uint64_t>(window_->internalWinId()) != native) return;
    if (const auto lost = std::exchange(lost_, nullptr)) lost();
}

}  // namespace quorlane
