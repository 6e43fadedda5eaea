#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {

// Watches windows through an X connection of its own, read on the thread "q.windowgone": it asks
// the server for each watched window's structure events, so the window's DestroyNotify reaches it
// whoever destroys the window, and a window already gone answers the request with BadWindow.
// Without a display nothing is ever reported (the cause is logged once).
class X11WindowDestructionWatcher final : public WindowDestructionWatching {
public:
    // `displayName` empty: the DISPLAY of the environment.
    explicit X11WindowDestructionWatcher(const std::string& displayName = {});
    // No handler runs after this returns.
    ~X11WindowDestructionWatcher() override;
    X11WindowDestructionWatcher(const X11WindowDestructionWatcher&) = delete;
    X11WindowDestructionWatcher& operator=(const X11WindowDestructionWatcher&) = delete;

    bool connected() const { return session_ != nullptr; }

    void watch(std::uint64_t window, std::function<void()> destroyed) override;
    void forget(std::uint64_t window) override;

private:
    struct Session;

    std::shared_ptr<Session> session_;
    std::thread thread_;
};

}  // namespace quorlane
