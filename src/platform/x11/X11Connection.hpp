#pragma once

// For the platform's X11 sources only: includes Xlib, whose macros (None, Bool, Status) clash
// with other headers, so include this last.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "platform/x11/X11FrameRequest.hpp"

#include <X11/Xlib.h>

namespace quorlane {

// One connection to the X server with the EWMH reads and requests the window manager's
// realisations share. Not synchronised: each owner uses its connection from one thread at a
// time. A broken connection does not end the process: every call then fails softly.
class X11Connection {
public:
    // None without a display (the cause is logged at error level).
    // `displayName` empty: $DISPLAY.
    static std::unique_ptr<X11Connection> open(const std::string& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    ::Display* display() const { return display_; }
    ::Window root() const { return root_; }
    bool isLost() const { return lost_->load(); }

    ::Atom atom(const char* name);
    // Whether the window manager announces this hint in _NET_SUPPORTED (read once per window
    // manager).
    bool supports(const char* hint);
    // Forgets what the window manager announced when another one has taken over since
    // (_NET_SUPPORTING_WM_CHECK changed). One round trip.
    void noticeWindowManagerChange();

    // 32-bit items of a property as longs (Xlib's format), or none when missing or of another type.
    std::optional<std::vector<long>> longs(::Window window, const char* property, ::Atom type);
    std::optional<std::vector<::Window>> windows(::Window window, const char* property);
    std::optional<long> cardinal(::Window window, const char* property);
    // UTF-8 from an UTF8_STRING property, Latin-1 STRING converted; invalid bytes replaced.
    std::optional<std::string> text(::Window window, const char* property);
    std::vector<::Atom> atoms(::Window window, const char* property);

    // _NET_WM_NAME, else WM_NAME; none when empty or missing.
    std::optional<std::string> title(::Window window);
    // WM_CLASS as (instance, class).
    std::optional<std::pair<std::string, std::string>> wmClass(::Window window);
    bool hasState(::Window window, const char* state);
    // The window's type names the desktop or a dock/panel: not a window people move.
    bool isDesktopOrDock(::Window window);

    // The client area in root coordinates (border excluded); none when the window is gone.
    std::optional<Rect> clientFrame(::Window window);
    X11FrameExtents frameExtents(::Window window);
    // The client area grown by the window manager's decoration.
    std::optional<Rect> outerFrame(::Window window);
    // Viewable (mapped with mapped ancestors).
    bool isViewable(::Window window);

    // The managed client window at a root point: the top-level window there (windows that let
    // input through do not count), followed down to the window carrying WM_STATE; failing that
    // the topmost client of _NET_CLIENT_LIST_STACKING whose frame holds the point.
    std::optional<::Window> clientAt(Point point);

    // A client message to the root window, as EWMH requests are sent.
    void sendRootMessage(::Window window, const char* type, long d0, long d1 = 0, long d2 = 0, long d3 = 0,
                         long d4 = 0);
    void flush();

private:
    X11Connection(::Display* display, std::shared_ptr<std::atomic<bool>> lost);
    std::optional<::Window> withWMState(::Window topLevel, int depth);

    ::Display* display_;
    ::Window root_;
    std::shared_ptr<std::atomic<bool>> lost_;
    std::map<std::string, ::Atom> atoms_;
    std::optional<std::vector<::Atom>> supported_;
    ::Window supportingWindowManager_ = 0;
};

}  // namespace quorlane
