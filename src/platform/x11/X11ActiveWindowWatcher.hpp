#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorlane {

// The window the window manager reports as active (_NET_ACTIVE_WINDOW), with what identifies its
// application: the owning process (_NET_WM_PID) and WM_CLASS.
struct ActiveWindowInfo {
    unsigned long window = 0;                 // 0: no window is active
    std::optional<std::int32_t> processID;    // none when the client does not say
    std::string instanceName;                 // WM_CLASS, first part
    std::string className;                    // WM_CLASS, second part

    bool operator==(const ActiveWindowInfo&) const = default;
};

// Follows the frontmost application on X11: reports the active window once at start and again
// on every change of _NET_ACTIVE_WINDOW on the root window, through a connection of its own read
// on the thread "q.frontmost". Starting fails without a display (the cause is logged).
class X11ActiveWindowWatcher {
public:
    using Handler = std::function<void(const ActiveWindowInfo&)>;

    // `displayName` empty: the DISPLAY of the environment.
    explicit X11ActiveWindowWatcher(std::string displayName = {});
    ~X11ActiveWindowWatcher();
    X11ActiveWindowWatcher(const X11ActiveWindowWatcher&) = delete;
    X11ActiveWindowWatcher& operator=(const X11ActiveWindowWatcher&) = delete;

    // The handler runs on the watcher's thread.
    bool start(Handler handler);
    // Waits for the thread; the handler is not called after this returns. Never from the handler.
    void stop();

    // Asks the window manager to activate the topmost window of `processID` (a pager's request);
    // false when no managed window belongs to it or there is no display.
    static bool activateProcess(std::int32_t processID, const std::string& displayName = {});
    // Asks the window manager to activate that window, when it is still managed and belongs to
    // `processID` (X hands a gone window's id on); false otherwise or without a display.
    static bool activateWindow(unsigned long window, std::int32_t processID, const std::string& displayName = {});
    // Whether an X display can be opened at all.
    static bool displayReachable(const std::string& displayName = {});

private:
    struct Session;

    const std::string displayName_;
    std::mutex mutex_;
    std::shared_ptr<Session> session_;
    std::thread thread_;
};

}  // namespace quorlane
