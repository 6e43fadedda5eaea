/*
 * Resolves a listed window to a client that is managed now, then activates it in one of two ways.
 * If _NET_ACTIVE_WINDOW is supported, it sends the request and watches that root property until it
 * names the client or time runs out; otherwise it maps and focuses the window directly and judges
 * by whether it is viewable. The mutex is held throughout, the wait included, so the connection
 * and its event mask serve one call at a time.
 */
#include "platform/x11/X11WindowFocuser.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "base/Log.hpp"

#include "platform/x11/X11Connection.hpp"

namespace quorlane {

namespace {

// In pixels, applied to position and size separately: a left edge of 100 matches 102 but not 103.
constexpr double frameMatchTolerance = 2;
constexpr long fromUserTool = 2;

bool framesClose(const Rect& a, const Rect& b) {
    return std::abs(a.minX() - b.minX()) <= frameMatchTolerance && std::abs(a.minY() - b.minY()) <= frameMatchTolerance &&
           std::abs(a.size.width - b.size.width) <= frameMatchTolerance &&
           std::abs(a.size.height - b.size.height) <= frameMatchTolerance;
}

// The managed client for a listed window: by id, else by process, title and frame.
std::optional<::Window> resolveClient(X11Connection& c, const WindowInfo& window) {
    const auto clients = c.windows(c.root(), "_NET_CLIENT_LIST");
    if (!clients) {
        // No client list: trust the id when the window still exists.
        if (c.clientFrame(static_cast<::Window>(window.windowID))) return static_cast<::Window>(window.windowID);
        return std::nullopt;
    }
    const auto byID = std::find(clients->begin(), clients->end(), static_cast<::Window>(window.windowID));
    if (byID != clients->end()) return *byID;
    for (const ::Window client : *clients) {
        // A pid or title the listing lacks is not compared, but the frame has to match in any
        // case; the first client in list order that passes is taken.
        if (window.pid > 0 && c.cardinal(client, "_NET_WM_PID").value_or(0) != window.pid) continue;
        if (window.title && !window.title->empty() && c.title(client) != window.title) continue;
        const auto frame = c.outerFrame(client);
        if (frame && framesClose(*frame, window.frame)) return client;
    }
    return std::nullopt;
}

std::optional<::Window> activeWindow(X11Connection& c) {
    const auto active = c.windows(c.root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty()) return std::nullopt;
    return active->front();
}

}  // namespace

X11WindowFocuser::X11WindowFocuser(std::string displayName) : displayName_(std::move(displayName)) {}

X11WindowFocuser::~X11WindowFocuser() = default;

bool X11WindowFocuser::raise(const WindowInfo& window) {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->isLost()) connection_ = X11Connection::open(displayName_);
    if (!connection_) return false;
    X11Connection& c = *connection_;
    c.noticeWindowManagerChange();
    const auto client = resolveClient(c, window);
    if (!client) {
        Log::accessibility().debug("window-search focuser could not resolve a window for windowID {}", window.windowID);
        return false;
    }
    ::Display* display = c.display();
    if (!c.supports("_NET_ACTIVE_WINDOW")) {
        // No EWMH window manager: map, raise and focus it ourselves.
        XMapRaised(display, *client);
        XSetInputFocus(display, *client, RevertToParent, CurrentTime);
        // Waits until the server has handled the requests above, so that isViewable() judges their
        // effect.
        XSync(display, False);
        return !c.isLost() && c.isViewable(*client);
    }

    // Selected before the request goes out; otherwise a quick change of the property could pass
    // without an event to wake poll().
    XSelectInput(display, c.root(), PropertyChangeMask);
    const ::Window current = activeWindow(c).value_or(0);
    c.sendRootMessage(*client, "_NET_ACTIVE_WINDOW", fromUserTool, CurrentTime, static_cast<long>(current));
    c.flush();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(confirmationTimeoutSeconds));
    bool raised = false;
    while (!c.isLost()) {
        if (activeWindow(c) == *client) {
            raised = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        // The cast truncates: with 0.4 ms left it gives 0, and the added 1 keeps poll() from
        // returning at once and the loop from spinning.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(wait));
        XEvent event;
        // The events serve only as wake-ups, because the loop reads the property itself again;
        // they are emptied so that they do not pile up.
        while (XCheckTypedWindowEvent(display, c.root(), PropertyNotify, &event)) {
        }
    }
    // The connection outlives this call, so the root's property events are switched off again
    // until the next one.
    if (!c.isLost()) {
        XSelectInput(display, c.root(), NoEventMask);
        c.flush();
    }
    return raised;
}

}  // namespace quorlane
