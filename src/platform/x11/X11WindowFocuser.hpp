#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "search/WindowFocusing.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

class X11Connection;

// Brings a listed window to the front for window search: asks the window manager to activate
// it (_NET_ACTIVE_WINDOW, which also restores a minimised window and switches to its
// workspace) and waits up to 0.5 s for the window to become the active one. A window that is
// no longer managed under its id is looked for by process, title and frame. Calls are served
// one after the other on a connection of the focuser's own; each blocks its caller.
class X11WindowFocuser final : public WindowFocusing {
public:
    static constexpr double confirmationTimeoutSeconds = 0.5;

    explicit X11WindowFocuser(std::string displayName = {});
    ~X11WindowFocuser() override;
    X11WindowFocuser(const X11WindowFocuser&) = delete;
    X11WindowFocuser& operator=(const X11WindowFocuser&) = delete;

    // True when the window became the active window.
    bool raise(const WindowInfo& window) override;

private:
    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace quorlane
