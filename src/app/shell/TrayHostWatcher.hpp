#pragma once

#include <chrono>
#include <memory>

#include "app/shell/TrayHostPresence.hpp"

class QMenu;
class QObject;
class QTimer;

namespace quorlane {

class NoTrayNotice;
class WindowDestructionWatching;

// Looks for the desktop's tray every second. When there is none for a few seconds it says so once
// in the log and shows the NoTrayNotice; when a tray appears, Qt docks the icon by itself and the
// notice closes. A notice another program destroys is dropped; the next showing makes one anew.
// Main thread.
class TrayHostWatcher {
public:
    static constexpr std::chrono::milliseconds interval{1000};
    static constexpr std::chrono::milliseconds grace{4000};

    // `watcher`: tells when another program destroys the notice (none watches nothing).
    explicit TrayHostWatcher(QMenu* menu, std::shared_ptr<WindowDestructionWatching> watcher = nullptr);
    ~TrayHostWatcher();
    TrayHostWatcher(const TrayHostWatcher&) = delete;
    TrayHostWatcher& operator=(const TrayHostWatcher&) = delete;

    void start();
    // A second launch while there is no tray brings the notice back, with the focus.
    void reopen(bool takeFocus = true);
    bool trayMissing() const { return presence_.missing(); }

private:
    void look();
    void noticeLost();

    QMenu* menu_;
    std::shared_ptr<WindowDestructionWatching> watcher_;
    TrayHostPresence presence_{grace};
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<NoTrayNotice> notice_;
};

}  // namespace quorlane
