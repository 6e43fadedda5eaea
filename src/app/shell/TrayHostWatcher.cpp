/*
 * Polls for a system tray on a timer and turns the transitions TrayHostPresence reports into log
 * lines and a notice window. The notice is made on first need, then hidden and presented again as
 * trays come and go, until its native window is lost.
 */
#include "app/shell/TrayHostWatcher.hpp"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/core/NativeWindowLoss.hpp"
#include "app/core/RetiredWindows.hpp"
#include "app/shell/NoTrayNotice.hpp"
#include "base/Log.hpp"

namespace quorlane {

TrayHostWatcher::TrayHostWatcher(QMenu* menu, std::shared_ptr<WindowDestructionWatching> watcher)
    : menu_(menu), watcher_(std::move(watcher)), context_(std::make_unique<QObject>()) {}

TrayHostWatcher::~TrayHostWatcher() = default;

void TrayHostWatcher::start() {
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(interval);
    QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { look(); });
    timer_->start();
    // The timer first fires after a full interval; this look starts the grace period at once, so a
    // tray absent from the beginning is reported after about four seconds.
    look();
}

void TrayHostWatcher::look() {
    switch (presence_.observe(QSystemTrayIcon::isSystemTrayAvailable(), std::chrono::steady_clock::now())) {
        case TrayHostPresence::Change::none: break;
        case TrayHostPresence::Change::missing:
            Log::app().warn("no system tray on this desktop: the icon docks when one appears; until then a window "
                            "offers the menu");
            reopen(false);
            break;
        case TrayHostPresence::Change::appeared:
            Log::app().info("a system tray appeared: the icon is docked");
            if (notice_) notice_->hide();
            break;
    }
}

void TrayHostWatcher::reopen(bool takeFocus) {
    if (!presence_.missing()) return;
    if (!notice_) {
        notice_ = std::make_unique<NoTrayNotice>(menu_);
        NativeWindowLoss::watch(notice_.get(), watcher_, [this] { noticeLost(); });
    }
    notice_->present(takeFocus);
}

void TrayHostWatcher::noticeLost() {
    Log::app().info("the no-tray notice was destroyed by another program: starting Quorlane again shows it anew");
    // Released rather than destroyed, since this runs as the callback of the watch on that very
    // window; the empty `notice_` makes the next reopen build another.
    RetiredWindows::retire(notice_.release());
}

}  // namespace quorlane
