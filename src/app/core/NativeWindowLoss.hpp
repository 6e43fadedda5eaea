#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Lifetime.hpp"

class QWidget;

namespace quorlane {

class WindowDestructionWatching;

// Tells the owner of a top-level widget when another client destroys its native window. No close
// request reaches the toolkit then, and the widget would be shown again on a window that no longer
// exists: the owner treats it as closed and hands the widget to its `RetiredWindows`.
//
// A native window the toolkit drops itself (it does so on every accepted close, Alt+F4 included)
// is no loss: the widget is kept and its next native window watched in turn.
class NativeWindowLoss final : public QObject {
public:
    // Watches `window`'s native window (made now for a window that belongs to no other, else once
    // shown) and each one it gets after,
    // until the widget goes; `lost` runs once on the main thread after one is destroyed by another
    // client. Does nothing without a watcher. The watch is a child of the widget: deleting it ends
    // the watch sooner.
    static NativeWindowLoss* watch(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher,
                                   std::function<void()> lost);
    // The watcher that watches `widget`'s window or the nearest window that window belongs to; none
    // when no such window is watched.
    static std::shared_ptr<WindowDestructionWatching> watcherFor(const QWidget* widget);
    // Whether `window` itself is watched now.
    [[nodiscard]] static bool watches(const QWidget* window);
    // The lowest event-loop level `window` was made in or had an event delivered from: every loop
    // its own code may have entered (a dialog's exec) runs above it. The current level for a
    // widget not watched.
    static int outerLoopLevel(const QWidget* window);

    ~NativeWindowLoss() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NativeWindowLoss(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher, std::function<void()> lost);
    void follow(std::uint64_t native);
    void destroyed(std::uint64_t native);

    QWidget* window_;
    std::shared_ptr<WindowDestructionWatching> watcher_;
    std::function<void()> lost_;
    std::uint64_t native_ = 0;
    int outerLoopLevel_;
    Lifetime lifetime_;
};

}  // namespace quorlane
