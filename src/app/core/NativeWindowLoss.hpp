#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Lifetime.hpp"

class QWidget;

namespace quorlane {

class WindowDestructionWatching;

// Tells the owner of a kept top-level widget when another client destroys its native window.
// No close request reaches the toolkit then, and the widget would be shown again on a window that
// no longer exists: the owner treats it as closed and makes a new widget for the next showing.
class NativeWindowLoss final : public QObject {
public:
    // Watches `window`'s native window (made now when it has none yet) until the widget goes;
    // `lost` runs once on the main thread after that native window is destroyed. Does nothing
    // without a watcher.
    static void watch(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher, std::function<void()> lost);

    ~NativeWindowLoss() override;

private:
    NativeWindowLoss(QWidget* window, std::shared_ptr<WindowDestructionWatching> watcher, std::function<void()> lost);
    void follow();
    void destroyed(std::uint64_t native);

    QWidget* window_;
    std::shared_ptr<WindowDestructionWatching> watcher_;
    std::function<void()> lost_;
    std::uint64_t native_ = 0;
    Lifetime lifetime_;
};

}  // namespace quorlane
