#pragma once

#include <memory>

namespace quorlane {

// Whether the desktop's screen saver (org.freedesktop.ScreenSaver on the session bus, which
// the screen lockers of the common desktops serve) is active: asked once, then kept current by
// its ActiveChanged signal and by the name changing owner. Only the name's owner is believed.
// Never blocks: the owner drives it from its own poll loop with fd(), events() and process().
class ScreenSaverBusWatch {
public:
    // None without a session bus.
    static std::unique_ptr<ScreenSaverBusWatch> openSession();
    ~ScreenSaverBusWatch();
    ScreenSaverBusWatch(const ScreenSaverBusWatch&) = delete;
    ScreenSaverBusWatch& operator=(const ScreenSaverBusWatch&) = delete;

    int fd() const;
    // The poll events the connection waits for, and how long poll may sleep (-1: no limit).
    short events() const;
    int timeoutMilliseconds() const;
    // Handles what arrived; false once the connection is broken (the watch then stays inactive).
    bool process();
    bool isActive() const;

    struct State;

private:
    explicit ScreenSaverBusWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorlane
