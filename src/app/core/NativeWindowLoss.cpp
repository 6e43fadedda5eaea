#include "app/core/NativeWindowLoss.hpp"

#include <QWidget>

#include "app/core/QtMainThread.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {

void NativeWindowLoss::watch(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher,
                             std::function<void()> lost) {
    if (!window || !watcher) return;
    new NativeWindowLoss(window, std::move(watcher), std::move(lost));  // a child of the widget
}

NativeWindowLoss::NativeWindowLoss(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher,
                                   std::function<void()> lost)
    : QObject(window), window_(window), watcher_(std::move(watcher)), lost_(std::move(lost)) {
    follow();
}

NativeWindowLoss::~NativeWindowLoss() {
    lifetime_.end();
    watcher_->forget(native_);
}

void NativeWindowLoss::follow() {
    native_ = static_cast<std::uint64_t>(window_->winId());
    watcher_->watch(native_, [owner = lifetime_.owner(), this, native = native_] {
        QtMainThread::shared()->post(owner, [this, native] { destroyed(native); });
    });
}

void NativeWindowLoss::destroyed(std::uint64_t native) {
    if (native != native_) return;
    // The toolkit made the widget a new native window of its own accord: watch that one.
    if (window_->internalWinId() != 0 && static_cast<std::uint64_t>(window_->internalWinId()) != native_) {
        follow();
        return;
    }
    if (const auto lost = std::exchange(lost_, nullptr)) lost();
}

}  // namespace quorlane
