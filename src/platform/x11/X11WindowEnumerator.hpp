#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "search/WindowEnumerating.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

class X11Connection;

// Lists the windows the window manager manages (_NET_CLIENT_LIST_STACKING), front to back, for
// window search: the client window's id and process (_NET_WM_PID, 0 when unknown), the
// application identity resolved from WM_CLASS, the title, the outer frame, whether it is
// minimised (_NET_WM_STATE_HIDDEN) and whether it is on screen (viewable, not minimised, on the
// current workspace). Desktop and panel windows are left out. Calls are served one after the
// other on a connection of the enumerator's own.
class X11WindowEnumerator final : public WindowEnumerating {
public:
    explicit X11WindowEnumerator(
        std::string displayName = {},
        std::shared_ptr<ApplicationIdentityResolver> identities = ApplicationIdentityResolver::shared());
    ~X11WindowEnumerator() override;
    X11WindowEnumerator(const X11WindowEnumerator&) = delete;
    X11WindowEnumerator& operator=(const X11WindowEnumerator&) = delete;

    // Never fails: empty when the window list cannot be read (logged).
    std::vector<WindowInfo> windows() override;

private:
    const std::string displayName_;
    const std::shared_ptr<ApplicationIdentityResolver> identities_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace quorlane
