#include "platform/x11/X11ActionExecutor.hpp"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/Log.hpp"
#include "geometry/SnapZoneGeometry.hpp"
#include "platform/x11/X11Displays.hpp"
#include "platform/x11/X11KeyTable.hpp"
#include "platform/x11/X11KeyboardGrab.hpp"
#include "platform/x11/X11TypingKeymapReader.hpp"
#include "platform/x11/X11WindowFocuser.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorlane {

namespace {

using namespace std::chrono_literals;

// Time for the server and the receiving client between the halves of a click or drag.
constexpr auto executorStepPause = 15ms;
// Clients read a key by the mapping in force when they handle it, which may be long after it was
// sent on a busy desktop (and Xlib fetches a changed mapping as soon as it reads the notice,
// before the keys ahead of it are handled): a spare key code is rebound or cleared only once the
// client taking the keys has handled them. A client that cannot tell is never taken to have
// read them while its process is stopped; once it runs, this grace stands in for its answer
// where a text needs the key codes (in the middle of a text, or a later text when none is free);
// otherwise its keys simply stay bound.
constexpr auto borrowedKeycodeGrace = 500ms;
// How long a client may take to handle the keys before a rebinding in the middle of a text fails,
// and how long a text that needs key codes still lent waits for them before it fails.
constexpr auto keysReadWait = 5s;
// How long a step waits at its end for the keys to be handled before it leaves them bound for a
// later step to free (a typed dictation waits on the main thread).
constexpr auto keysReadFinalWait = 1s;
// How long a later step asks a client that had not handled its keys.
constexpr auto keysReadAgainWait = 200ms;
constexpr auto borrowedKeycodeSettle = 50ms;
constexpr auto executorPollSlice = 5ms;
// How often typing that waits for another client's keyboard grab to end asks again.
constexpr auto keyboardHoldPoll = 50ms;
// How long a click waits for the window manager to make the clicked window active. Clicks on a
// panel or the desktop never do; a busy window manager usually does within a few milliseconds.
constexpr auto clickFocusWait = 400ms;
// How long keys after a click wait for the clicked window to take the keyboard focus, on a
// desktop so busy that the click's own wait ran out, before the step fails.
constexpr auto clickedFocusPatience = 10s;
// How long the window manager may take to catch up with the events sent before a request of ours.
constexpr auto windowManagerWait = 2s;

// X buttons: 1 left, 2 middle, 3 right; the wheel is 4 up, 5 down, 6 left, 7 right.
unsigned buttonNumber(MouseButton button) {
    switch (button) {
        case MouseButton::left: return 1;
        case MouseButton::middle: return 2;
        case MouseButton::right: return 3;
    }
    std::unreachable();
}

unsigned wheelButton(ScrollDirection direction) {
    switch (direction) {
        case ScrollDirection::up: return 4;
        case ScrollDirection::down: return 5;
        case ScrollDirection::left: return 6;
        case ScrollDirection::right: return 7;
    }
    std::unreachable();
}

// UTF-8 to code points; none for anything that is not valid UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included): a text that would arrive altered is not typed at all.
std::optional<std::vector<char32_t>> executorCodePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t value = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            value = (value << 6) | (next & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        out.push_back(value);
        i += length;
    }
    return out;
}

// Waits up to `duration`, asking `interrupted` every few milliseconds; false when it answered yes.
bool executorWait(std::chrono::nanoseconds duration, const ActionExecuting::Interrupted& interrupted) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (interrupted && interrupted()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(executorPollSlice, end - now));
    }
}

// The symbol that types a character; none for control characters and non-characters, which no
// key can stand for.
std::optional<KeySym> executorKeysym(char32_t c) {
    if (c == '\n' || c == '\r') return XK_Return;
    if (c == '\t') return XK_Tab;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return std::nullopt;
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    return static_cast<KeySym>(keysym);
}

}  // namespace

// Key codes lent to characters and kept bound past the step that typed them, and the clients
// typed to that have not yet shown they handled every key sent to them: the key codes are
// cleared only once none is left (each has shown it, or is gone).
struct X11ActionExecutor::Lent {
    struct Reader {
        ::Window window = None;            // the client's window naming its protocols
        bool pings = false;                // it answers _NET_WM_PING
        std::optional<::Window> userTime;  // where it stamps the time of each key press it handles
        std::optional<::Time> mark;        // taken before the last key typed to it
    };
    std::map<::KeyCode, std::vector<KeySym>> kept;
    std::vector<Reader> readers;
};

// One execution on the executor's connection.
struct X11ActionExecutor::Session {
    using Interrupted = ActionExecuting::Interrupted;

    X11Connection& c;
    InputAuditLog* audit;
    Lent& lent;
    std::optional<std::uint64_t>& clickedWindow;
    const TypingWitness* typingWitness = nullptr;
    Display* d = c.display();
    std::optional<std::chrono::milliseconds> keyboardHoldWait;  // unset: the keyboard is not asked about
    std::optional<TypingStop>* typingStop = nullptr;
    KeyGate* keyGate = nullptr;  // unset: every key goes

    // Waits, up to `wait`, until no other client holds the keyboard; false while one still does
    // (or the wait was stopped).
    bool awaitFreeKeyboard(std::chrono::milliseconds wait, const Interrupted& interrupted) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (X11KeyboardGrab::heldByAnother(d)) {
            if (std::chrono::steady_clock::now() >= end || !executorWait(keyboardHoldPoll, interrupted)) return false;
        }
        return true;
    }

    void stamp(const std::string& label) {
        if (audit) audit->stampValue(label);
    }
    void flush() { XFlush(d); }
    void moveTo(Point p) {
        XTestFakeMotionEvent(d, -1, int(std::lround(p.x)), int(std::lround(p.y)), CurrentTime);
        stamp("move");
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(d, number, down ? True : False, CurrentTime);
        stamp(down ? "button down" : "button up");
    }
    void key(::KeyCode keycode, bool down) {
        if (down && keyGate) keyGate->pressing(keycode);
        XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
        stamp(down ? "key down" : "key up");
    }
    void pause() {
        XSync(d, False);
        std::this_thread::sleep_for(executorStepPause);
    }
    void clicks(Point at, MouseButton which, int count, const Interrupted& interrupted) {
        moveTo(at);
        for (int i = 0; i < count; ++i) {
            button(buttonNumber(which), true);
            button(buttonNumber(which), false);
        }
        XSync(d, False);
        clickedWindow.reset();
        const auto notYetActive = awaitActivation(at, interrupted);
        if (notYetActive && takesFocusOnClick(at)) clickedWindow = *notYetActive;
    }

    // Whether the window manager gives the keyboard focus to the client clicked at `at`: a
    // managed window that takes it (by the input hint or WM_TAKE_FOCUS), not a panel or desktop.
    bool takesFocusOnClick(Point at) {
        const auto client = c.clientAt(at);
        if (!client || c.isDesktopOrDock(*client)) return false;
        const auto protocols = c.atoms(*client, "WM_PROTOCOLS");
        if (std::ranges::find(protocols, c.atom("WM_TAKE_FOCUS")) != protocols.end()) return true;
        XWMHints* hints = XGetWMHints(d, *client);
        const bool input = !hints || !(hints->flags & InputHint) || hints->input;
        if (hints) XFree(hints);
        return input;
    }

    // Whether the focus window `focus` lies in the top-level window `clicked`, or in a dialog of
    // it (the window manager focuses a modal dialog in place of its clicked parent).
    bool focusedFor(::Window focus, ::Window clicked) {
        ::Window at = focus;
        for (int step = 0; step < 64 && at != None && at != c.root(); ++step) {
            if (topLevelOf(at) == clicked) return true;
            ::Window owner = None;
            if (!XGetTransientForHint(d, at, &owner) || owner == None) {
                const auto parent = parentOf(at);
                if (!parent || *parent == 0) return false;
                at = *parent;
                continue;
            }
            at = owner;
        }
        return false;
    }

    // Keys after a click go to the clicked window or nowhere: on a desktop so busy that the click's
    // own wait ran out, they wait until it has the keyboard focus (the window focused before
    // would otherwise take them). Blocked when it never comes.
    std::optional<ActionResult> awaitClickedFocus(const Interrupted& interrupted) {
        const auto clicked = std::exchange(clickedWindow, std::nullopt);
        if (!clicked) return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + clickedFocusPatience;
        for (;;) {
            ::Window focus = None;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            if (focus != None && focus != PointerRoot && focusedFor(focus, ::Window(*clicked))) return std::nullopt;
            if (!parentOf(::Window(*clicked)) || c.isLost() || std::chrono::steady_clock::now() >= end)
                return ActionResult::blocked("the clicked window did not take the keyboard focus");
            if (!executorWait(executorPollSlice, interrupted)) return ActionResult{false, false, "stopped"};
        }
    }

    // The parent of `window` (0 for the root); none when it is gone.
    std::optional<::Window> parentOf(::Window window) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, window, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        return parent;
    }

    // The top-level window (a window manager's frame) that holds `window`; none when it is gone.
    std::optional<::Window> topLevelOf(::Window window) {
        for (;;) {
            const auto parent = parentOf(window);
            if (!parent) return std::nullopt;
            if (*parent == 0 || *parent == c.root()) return window;
            window = *parent;
        }
    }

    // The window manager focuses a clicked window when it handles the click, which may be after
    // the next action's input has gone to the window focused before: wait (bounded) until the
    // window under the click is the active one. The top-level window clicked when it is not yet.
    std::optional<::Window> awaitActivation(Point at, const Interrupted& interrupted) {
        awaitWindowManager(interrupted);
        ::Window clicked = 0;
        int x = 0;
        int y = 0;
        if (!XTranslateCoordinates(d, c.root(), c.root(), int(std::lround(at.x)), int(std::lround(at.y)), &x, &y, &clicked) ||
            clicked == 0)
            return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + clickFocusWait;
        while (std::chrono::steady_clock::now() < end) {
            if (const auto active = activeWindow(); active && topLevelOf(*active) == clicked) return std::nullopt;
            if (!executorWait(executorPollSlice, interrupted)) return std::nullopt;
        }
        return clicked;
    }

    // A throwaway window of our own whose property changes come back to us as events, each
    // stamped with the server's time: the round trips to the server and to the window manager.
    // Destroyed with whatever events of it are still queued.
    struct PropertyWindow {
        Display* d;
        ::Window window;

        PropertyWindow(Display* display, ::Window root) : d(display) {
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            window = XCreateWindow(d, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
        }
        ~PropertyWindow() {
            XDestroyWindow(d, window);
            XSync(d, False);
            XEvent late{};
            while (XCheckWindowEvent(d, window, PropertyChangeMask, &late)) {
            }
        }
        PropertyWindow(const PropertyWindow&) = delete;
        PropertyWindow& operator=(const PropertyWindow&) = delete;
    };

    // Waits until the window manager has handled every event sent before now: it answers a
    // frame extents request (by setting _NET_FRAME_EXTENTS on our window) in order. A busy window
    // manager runs seconds behind (each keymap change makes openbox regrab its keys), and what it
    // does late (focusing elsewhere when an earlier window closed, a new one taking the same id)
    // would take the focus from the window being typed into. Bounded; no wait without a window
    // manager that answers.
    void awaitWindowManager(const Interrupted& interrupted) {
        if (!c.supports("_NET_REQUEST_FRAME_EXTENTS")) return;
        const PropertyWindow ours(d, c.root());
        const Atom extents = c.atom("_NET_FRAME_EXTENTS");
        c.sendRootMessage(ours.window, "_NET_REQUEST_FRAME_EXTENTS", 0);
        XFlush(d);
        const auto end = std::chrono::steady_clock::now() + windowManagerWait;
        for (bool answered = false; !answered && std::chrono::steady_clock::now() < end && !c.isLost();) {
            XEvent event{};
            while (XCheckTypedWindowEvent(d, ours.window, PropertyNotify, &event))
                answered = answered || event.xproperty.atom == extents;
            if (!answered && !executorWait(executorPollSlice, interrupted)) break;
        }
    }

    // Every X keycode as the event tap names it: by its XKB key name where the server offers
    // names, else by the evdev numbering; a code of its own where neither knows it.
    std::array<quorlane::KeyCode, 256> tapKeyCodes() {
        std::array<quorlane::KeyCode, 256> keys{};
        XkbDescPtr description = XkbGetMap(d, 0, XkbUseCoreKbd);
        const bool named = description != nullptr && XkbGetNames(d, XkbKeyNamesMask, description) == Success &&
                           description->names != nullptr && description->names->keys != nullptr;
        for (unsigned keycode = 0; keycode < keys.size(); ++keycode) {
            const auto known = named ? X11KeyTable::keyCodeForKeyName(std::string_view(description->names->keys[keycode].name,
                                                                                        XkbKeyNameLength))
                                     : X11KeyTable::keyCodeForEvdevKeycode(keycode);
            keys[keycode] = known.value_or(X11KeyTable::unmappedKeyCode(keycode));
        }
        if (description) XkbFreeKeyboard(description, 0, True);
        return keys;
    }

    // The X keycode of a stored key code, by the key's XKB name, else by the evdev numbering.
    std::optional<::KeyCode> xKeycode(quorlane::KeyCode code) {
        int minimum = 0;
        int maximum = 0;
        XDisplayKeycodes(d, &minimum, &maximum);
        std::optional<::KeyCode> found;
        if (XkbDescPtr description = XkbGetMap(d, 0, XkbUseCoreKbd)) {
            if (XkbGetNames(d, XkbKeyNamesMask, description) == Success && description->names && description->names->keys)
                for (int k = minimum; k <= maximum && !found; ++k)
                    if (X11KeyTable::keyCodeForKeyName(std::string_view(description->names->keys[k].name,
                                                                        XkbKeyNameLength)) == code)
                        found = static_cast<::KeyCode>(k);
            XkbFreeKeyboard(description, 0, True);
        }
        for (int k = minimum; k <= maximum && !found; ++k)
            if (X11KeyTable::keyCodeForEvdevKeycode(unsigned(k)) == code) found = static_cast<::KeyCode>(k);
        return found;
    }

    ::KeyCode keycodeOf(KeySym keysym) { return XKeysymToKeycode(d, keysym); }

    // Presses `modifiers`, taps the key, releases them in reverse.
    void chord(const std::vector<KeySym>& modifiers, ::KeyCode keycode) {
        for (const KeySym m : modifiers) key(keycodeOf(m), true);
        key(keycode, true);
        key(keycode, false);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) key(keycodeOf(*m), false);
        XSync(d, False);
    }

    void stroke(const TypingKeymap& keymap, const TypingKeymap::Stroke& stroke) {
        if (stroke.shift) key(static_cast<::KeyCode>(keymap.shiftKeycode), true);
        if (stroke.levelThree) key(static_cast<::KeyCode>(keymap.levelThreeKeycode), true);
        key(static_cast<::KeyCode>(stroke.keycode), true);
        key(static_cast<::KeyCode>(stroke.keycode), false);
        if (stroke.levelThree) key(static_cast<::KeyCode>(keymap.levelThreeKeycode), false);
        if (stroke.shift) key(static_cast<::KeyCode>(keymap.shiftKeycode), false);
    }

    // The window on which the client taking the keys stamps the time of each key press it reads
    // (_NET_WM_USER_TIME, on the window _NET_WM_USER_TIME_WINDOW names if any): the focus window
    // or its nearest ancestor carrying either. None when the client keeps no such stamp.
    std::optional<::Window> userTimeWindow() {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        for (::Window window = focus; window != None && window != PointerRoot && window != c.root();) {
            if (const auto other = c.windows(window, "_NET_WM_USER_TIME_WINDOW"); other && !other->empty() && other->front() != 0)
                return other->front();
            if (c.cardinal(window, "_NET_WM_USER_TIME")) return window;
            const auto parent = parentOf(window);
            if (!parent) return std::nullopt;
            window = *parent;
        }
        return std::nullopt;
    }

    // The server's time now: a property change on a window of our own comes back stamped.
    std::optional<::Time> serverTime() {
        const PropertyWindow ours(d, c.root());
        const Atom marker = c.atom("_QUORLANE_TIME");
        XChangeProperty(d, ours.window, marker, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
        XSync(d, False);
        std::optional<::Time> time;
        XEvent event{};
        while (XCheckTypedWindowEvent(d, ours.window, PropertyNotify, &event))
            if (event.xproperty.atom == marker) time = event.xproperty.time;
        return time;
    }

    // Taken before a batch's last key: that key is pressed strictly after the time returned, and
    // every key before it at or before. None when the time could not be read.
    std::optional<::Time> markLastKey() {
        const auto time = serverTime();
        // The server's clock counts milliseconds: the next key must not share this one.
        if (time) std::this_thread::sleep_for(2ms);
        return time;
    }

    // Whether `window` lies in a window the window manager manages (it or an ancestor carries
    // WM_STATE): not nowhere, not the root, not a window manager's own window holding the focus.
    bool inManagedWindow(::Window window) {
        for (::Window at = window; at != None && at != PointerRoot && at != c.root();) {
            if (c.longs(at, "WM_STATE", c.atom("WM_STATE"))) return true;
            const auto parent = parentOf(at);
            if (!parent) return false;
            at = *parent;
        }
        return false;
    }

    // `unknown`: the client has no way to show it.
    enum class KeysRead { yes, notConfirmed, unknown, stopped, focusMoved };

    // Keys go to the focus window: the window that has it when typing starts is watched for losing
    // it (to another window, or to a keyboard grab such as the window manager's), which would send
    // keys elsewhere.
    struct FocusWatch {
        Display* d;
        ::Window window = None;

        explicit FocusWatch(Display* display) : d(display) {
            int revert = 0;
            XGetInputFocus(d, &window, &revert);
            if (window != None && window != PointerRoot) XSelectInput(d, window, FocusChangeMask);
        }
        ~FocusWatch() {
            if (window == None || window == PointerRoot) return;
            XSelectInput(d, window, NoEventMask);
            XSync(d, False);
            XEvent event{};
            while (XCheckWindowEvent(d, window, FocusChangeMask, &event)) {
            }
        }
        FocusWatch(const FocusWatch&) = delete;
        FocusWatch& operator=(const FocusWatch&) = delete;

        // Drops the focus events of the grab just asked for and let go (`X11KeyboardGrab`): the
        // server reports even a grab for the focus window itself, though the focus never moved.
        void forgetAskedGrab() {
            XSync(d, False);
            XEvent event{};
            std::vector<XEvent> others;
            while (XCheckWindowEvent(d, window, FocusChangeMask, &event))
                if (event.xfocus.mode != NotifyGrab && event.xfocus.mode != NotifyUngrab) others.push_back(event);
            for (auto it = others.rbegin(); it != others.rend(); ++it) XPutBackEvent(d, &*it);
        }

        // Whether the focus left the window since typing started.
        bool moved() {
            XSync(d, False);
            bool left = false;
            XEvent event{};
            while (XCheckTypedWindowEvent(d, window, FocusOut, &event))
                left = left || (event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer);
            ::Window now = None;
            int revert = 0;
            XGetInputFocus(d, &now, &revert);
            return left || now != window;
        }
    };

    // The client that reads keys sent to `focus`: its window naming WM_PROTOCOLS (the focus window
    // or its nearest ancestor), and how it can show it has handled them.
    Lent::Reader readerOf(::Window focus) {
        Lent::Reader reader{focus, false, userTimeWindow(), std::nullopt};
        for (::Window window = focus; window != None && window != PointerRoot && window != c.root();) {
            if (const auto protocols = c.atoms(window, "WM_PROTOCOLS"); !protocols.empty()) {
                reader.window = window;
                reader.pings = std::ranges::find(protocols, c.atom("_NET_WM_PING")) != protocols.end();
                break;
            }
            const auto parent = parentOf(window);
            if (!parent) break;
            window = *parent;
        }
        return reader;
    }

    // A ping (_NET_WM_PING) to the client owning `window`, answered while it lives. X delivers one
    // client's events in order, and toolkits answer a ping from their event loop once the events
    // before it are handled (GTK looks a key up by the keymap in force as it handles it): the
    // answer means every key sent so far was handled. It carries the server time it was sent
    // with, which tells it from the window manager's own pings.
    struct Ping {
        Session& s;
        ::Window window;
        std::optional<::Time> sent;
        long rootMask = 0;

        Ping(Session& session, ::Window pinged) : s(session), window(pinged), sent(s.serverTime()) {
            XWindowAttributes rootAttributes{};
            if (!sent || !XGetWindowAttributes(s.d, s.c.root(), &rootAttributes)) {
                sent.reset();
                return;
            }
            rootMask = rootAttributes.your_event_mask;
            // The answer goes to the root window, to clients that listen for changes of its children.
            XSelectInput(s.d, s.c.root(), rootMask | SubstructureNotifyMask);
            XEvent request{};
            request.xclient.type = ClientMessage;
            request.xclient.window = window;
            request.xclient.message_type = s.c.atom("WM_PROTOCOLS");
            request.xclient.format = 32;
            request.xclient.data.l[0] = long(s.c.atom("_NET_WM_PING"));
            request.xclient.data.l[1] = long(*sent);
            request.xclient.data.l[2] = long(window);
            XSendEvent(s.d, window, False, NoEventMask, &request);
            XFlush(s.d);
        }
        ~Ping() {
            if (!sent) return;
            XSelectInput(s.d, s.c.root(), rootMask);
            XSync(s.d, False);
            answered();
        }
        Ping(const Ping&) = delete;
        Ping& operator=(const Ping&) = delete;

        bool answered() {
            if (!sent) return false;
            bool found = false;
            XEvent event{};
            while (XCheckWindowEvent(s.d, s.c.root(), SubstructureNotifyMask, &event)) {
            }
            // 32-bit fields: Xlib may widen them with the sign.
            while (XCheckTypedWindowEvent(s.d, s.c.root(), ClientMessage, &event))
                found = found || (event.xclient.message_type == s.c.atom("WM_PROTOCOLS") &&
                                  std::uint32_t(event.xclient.data.l[0]) == std::uint32_t(s.c.atom("_NET_WM_PING")) &&
                                  std::uint32_t(event.xclient.data.l[1]) == std::uint32_t(*sent) &&
                                  std::uint32_t(event.xclient.data.l[2]) == std::uint32_t(window));
            return found;
        }
    };

    // The process of the client that made `window`, as the server knows it (X-Resource), else as
    // the window says (_NET_WM_PID).
    std::optional<long> processOf(::Window window) {
        int event = 0;
        int error = 0;
        if (XResQueryExtension(d, &event, &error)) {
            XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
            long count = 0;
            XResClientIdValue* values = nullptr;
            if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
                std::optional<long> process;
                for (long i = 0; i < count; ++i)
                    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&values[i]) > 0)
                        process = XResGetClientPid(&values[i]);
                XResClientIdsDestroy(count, values);
                if (process) return process;
            }
        }
        const auto pid = c.cardinal(window, "_NET_WM_PID");
        if (!pid || *pid <= 0) return std::nullopt;
        return pid;
    }

    // Whether the client of `window` is stopped (SIGSTOP, a debugger): it reads nothing meanwhile.
    // A process that cannot be looked at counts as running.
    bool readerStopped(::Window window) {
        const auto process = processOf(window);
        if (!process) return false;
        std::ifstream stat("/proc/" + std::to_string(*process) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (command) state ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) return false;
        return line[close + 2] == 'T' || line[close + 2] == 't';
    }

    // For a client that cannot say it has handled its keys, where key codes lent to it are
    // needed: not while its process is stopped (up to `wait`; it has read nothing), then the
    // grace. Yes once its window is gone.
    KeysRead awaitSilentReader(const Lent::Reader& reader, std::chrono::nanoseconds wait, const Interrupted& interrupted) {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (!parentOf(reader.window)) return KeysRead::yes;
            if (!readerStopped(reader.window)) break;
            if (c.isLost() || std::chrono::steady_clock::now() >= end) return KeysRead::notConfirmed;
            if (!executorWait(executorPollSlice * 4, interrupted)) return KeysRead::stopped;
        }
        return executorWait(borrowedKeycodeGrace, interrupted) ? KeysRead::yes : KeysRead::stopped;
    }

    // Waits up to `wait` until the client `reader` has handled every key sent to it so far: it
    // answers a ping sent now, or it stamps a key press it handled with a time past `mark` (taken
    // before the last key; toolkits stamp _NET_WM_USER_TIME as they handle a press). Unknown for a
    // client that does neither.
    KeysRead awaitKeysRead(const Lent::Reader& reader, std::optional<::Time> mark, std::chrono::nanoseconds wait,
                           const Interrupted& interrupted) {
        XSync(d, False);
        const bool stamps = reader.userTime && mark;
        if (!reader.pings && !stamps) return KeysRead::unknown;
        std::optional<Ping> ping;
        if (reader.pings) ping.emplace(*this, reader.window);
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (ping && ping->answered()) return KeysRead::yes;
            // None yet is no answer: a client may stamp its first key press only as it handles it.
            if (stamps) {
                const auto stamp = c.cardinal(*reader.userTime, "_NET_WM_USER_TIME");
                // Server times wrap round after 49 days.
                if (stamp && std::int32_t(std::uint32_t(*stamp) - std::uint32_t(*mark)) > 0) return KeysRead::yes;
            }
            if (c.isLost() || std::chrono::steady_clock::now() >= end) return KeysRead::notConfirmed;
            if (!executorWait(executorPollSlice, interrupted)) return KeysRead::stopped;
        }
    }

    // Clears the kept key codes that still carry what was lent: a layout loaded since may have
    // put keys of its own there.
    void clearKept() {
        std::vector<std::pair<::KeyCode, std::vector<KeySym>>> clear;
        if (XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd)) {
            for (const auto& [keycode, symbols] : lent.kept) {
                if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) continue;
                const KeySym* now = XkbKeySymsPtr(xkb, keycode);
                if (std::equal(symbols.begin(), symbols.end(), now, now + XkbKeyNumSyms(xkb, keycode)))
                    clear.emplace_back(keycode, std::vector<KeySym>{});
            }
            XkbFreeKeyboard(xkb, 0, True);
        }
        bind(clear);
        XSync(d, False);
        lent.kept.clear();
    }

    // Frees the key codes kept by earlier steps once every client typed to then has handled its
    // keys or is gone; each is asked again here, briefly. When `isShort` (this step needs more key
    // codes than are free) each is waited for longer (keysReadWait), and a client that can never
    // tell is let go once its process runs and the grace has passed, never while it is stopped:
    // a key code is not rebound under keys still waiting to be read, whatever a later text needs.
    // Whoever has not answered keeps the key codes bound.
    void reclaimLent(const Interrupted& interrupted, bool isShort = false) {
        if (lent.kept.empty()) {
            lent.readers.clear();
            return;
        }
        std::erase_if(lent.readers, [&](const Lent::Reader& reader) {
            if (!parentOf(reader.window)) return true;  // gone, and its keys with it
            auto read = awaitKeysRead(reader, reader.mark, isShort ? keysReadWait : keysReadAgainWait, interrupted);
            if (read == KeysRead::unknown && isShort) read = awaitSilentReader(reader, keysReadWait, interrupted);
            return read == KeysRead::yes;
        });
        if (lent.readers.empty()) clearKept();
    }

    // After keys on lent key codes went to `reader`: clears `mine` (this step's own) once it has
    // handled them, and then the kept ones too when no other client is owed them; otherwise
    // keeps them all bound until a later step finds it has.
    void settleLent(const Lent::Reader& reader, KeysRead read, std::map<::KeyCode, std::vector<KeySym>> mine) {
        std::erase_if(lent.readers, [&](const Lent::Reader& other) { return other.window == reader.window; });
        if (read == KeysRead::yes) {
            std::vector<std::pair<::KeyCode, std::vector<KeySym>>> clear;
            for (const auto& entry : mine) clear.emplace_back(entry.first, std::vector<KeySym>{});
            bind(clear);
            XSync(d, False);
            if (lent.readers.empty() && !lent.kept.empty()) clearKept();
            return;
        }
        lent.kept.merge(mine);
        lent.readers.push_back(reader);
    }

    // Binds spare key codes to symbols by level (the second with Shift; none clears the key) in
    // a single keymap change. Every change makes each client and the window manager reload its
    // keymap: one per key left them seconds behind after a long text, so a window opened or
    // clicked next got its input late or never.
    bool bind(const std::vector<std::pair<::KeyCode, std::vector<KeySym>>>& changes) {
        if (changes.empty()) return true;
        XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!xkb) return false;
        int lowest = 255;
        int highest = 0;
        for (const auto& [keycode, levels] : changes) {
            XkbSymMapPtr entry = &xkb->map->key_sym_map[keycode];
            if (levels.empty()) {
                XkbResizeKeySyms(xkb, keycode, 0);
                entry->group_info = XkbSetNumGroups(0, 0);
                entry->width = 1;
            } else {
                KeySym* symbols = XkbResizeKeySyms(xkb, keycode, int(levels.size()));
                if (!symbols) {
                    XkbFreeKeyboard(xkb, 0, True);
                    return false;
                }
                std::ranges::copy(levels, symbols);
                entry->kt_index[0] = levels.size() == 1 ? XkbOneLevelIndex : XkbTwoLevelIndex;
                entry->group_info = XkbSetNumGroups(0, 1);
                entry->width = static_cast<unsigned char>(levels.size());
            }
            lowest = std::min<int>(lowest, keycode);
            highest = std::max<int>(highest, keycode);
        }
        XkbMapChangesRec request{};
        request.changed = XkbKeySymsMask;
        request.first_key_sym = static_cast<::KeyCode>(lowest);
        request.num_key_syms = static_cast<unsigned char>(highest - lowest + 1);
        const bool sent = XkbChangeMap(d, xkb, &request);
        XkbFreeKeyboard(xkb, 0, True);
        return sent;
    }

    // Presses a shortcut on the key that has its symbol in any group; on a layout without it
    // (Ctrl+S on a Russian-only keyboard) on a spare key code bound to the symbol for the press.
    ActionResult shortcut(const std::vector<KeySym>& modifiers, KeySym keysym, const std::string& name,
                          const Interrupted& interrupted) {
        reclaimLent(interrupted);
        const auto keymap = readTypingKeymap(d);
        if (!keymap) return ActionResult::blocked("no keyboard map");
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        auto reader = readerOf(focus);
        if (const auto found = keymap->shortcutKeycodeFor(static_cast<std::uint32_t>(keysym))) {
            const auto keycode = static_cast<::KeyCode>(*found);
            const bool onLent = lent.kept.contains(keycode);
            if (onLent) reader.mark = markLastKey();
            chord(modifiers, keycode);
            if (onLent) settleLent(reader, awaitKeysRead(reader, reader.mark, keysReadFinalWait, interrupted), {});
            return ActionResult{true, true, "shortcut pressed"};
        }
        if (keymap->spareKeycodes.empty()) return ActionResult::blocked("no key for " + name);
        const auto spare = static_cast<::KeyCode>(keymap->spareKeycodes.front());
        if (!bind({{spare, {keysym}}})) return ActionResult::blocked("no key for " + name + ": the keyboard map could not be changed");
        XSync(d, False);
        if (!executorWait(borrowedKeycodeSettle, interrupted)) {
            bind({{spare, {}}});
            XSync(d, False);
            return ActionResult{false, false, "shortcut not pressed (stopped)"};
        }
        reader.mark = markLastKey();
        chord(modifiers, spare);
        // Pressed: a client that has not handled it yet will, by the key kept bound.
        settleLent(reader, awaitKeysRead(reader, reader.mark, keysReadFinalWait, interrupted), {{spare, {keysym}}});
        return ActionResult{true, true, "shortcut pressed"};
    }

    // Types `text` by the current layout: each character on the key and level (Shift, AltGr, both)
    // that gives it, the others on spare key codes bound to them batch by batch. Nothing is typed
    // when a character cannot be.
    ActionResult typeText(std::string_view text, bool pressEnter, const Interrupted& interrupted) {
        auto decoded = executorCodePoints(text);
        if (!decoded) return ActionResult::blocked("cannot type: the text is not valid UTF-8");
        reclaimLent(interrupted);
        // Where each character begins in the text.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        // "\r\n" is one line break.
        std::vector<char32_t> characters;
        std::vector<std::size_t> characterStarts;
        for (std::size_t i = 0; i < decoded->size(); ++i)
            if (!((*decoded)[i] == '\r' && i + 1 < decoded->size() && (*decoded)[i + 1] == '\n')) {
                characters.push_back((*decoded)[i]);
                characterStarts.push_back(starts[i]);
            }
        if (pressEnter) {
            characters.push_back('\n');
            characterStarts.push_back(text.size());
        }
        auto keymap = readTypingKeymap(d);
        if (!keymap) return ActionResult::blocked("cannot type: no keyboard map");
        if (!lent.kept.empty()) {
            std::set<KeySym> missing;
            for (const char32_t c : characters)
                if (const auto keysym = executorKeysym(c); keysym && c != '\n' && c != '\r' && c != '\t' &&
                                                           !keymap->strokeFor(static_cast<std::uint32_t>(*keysym), c))
                    missing.insert(*keysym);
            if (missing.size() > keymap->spareKeycodes.size() * (keymap->shiftKeycode != 0 ? 2 : 1)) {
                reclaimLent(interrupted, true);
                keymap = readTypingKeymap(d);
                if (!keymap) return ActionResult::blocked("cannot type: no keyboard map");
            }
        }
        awaitWindowManager(interrupted);
        const auto heldKeyboard = [&](std::size_t typed) {
            if (typingStop) *typingStop = TypingStop{TypingStop::Why::keyboardHeld, typed, characters.size()};
            return ActionResult{false, typed > 0,
                                fmt::format("typing stopped after {} of {} characters: another client holds the keyboard",
                                            typed, characters.size())};
        };
        // Asked before the focus is watched: a menu that opens and closes meanwhile takes the
        // focus away and gives it back, which is no reason to stop.
        if (keyboardHoldWait && !awaitFreeKeyboard(*keyboardHoldWait, interrupted)) {
            if (interrupted && interrupted()) return ActionResult{false, false, "typing stopped after 0 characters"};
            return heldKeyboard(0);
        }
        FocusWatch focus(d);
        if (!inManagedWindow(focus.window)) return ActionResult::blocked("cannot type: no window has the keyboard focus");
        auto reader = readerOf(focus.window);
        // The witness hears of every press before it is sent, and of the end on every way out.
        struct Witnessed {
            const TypingWitness* witness;
            std::optional<std::array<quorlane::KeyCode, 256>> keys;  // as the event tap names them
            ~Witnessed() {
                if (keys) (*witness)(std::nullopt);
            }
        } witnessed{typingWitness, std::nullopt};
        if (typingWitness && *typingWitness) witnessed.keys = tapKeyCodes();
        const auto witness = [&](const TypingKeymap::Stroke& stroke) {
            if (!witnessed.keys) return;
            Modifier held;
            if (stroke.shift) held |= Modifier::shift;
            if (stroke.levelThree) held |= Modifier::option;
            (*typingWitness)(std::pair{(*witnessed.keys)[stroke.keycode & 0xFF], held});
        };
        // Caps Lock is off while typing: clients capitalise a letter on a key whose type ignores
        // Lock (every spare key code) by their own rule. The person's state comes back after.
        const bool capsLocked = (keymap->lockedMods & LockMask) != 0;
        keymap->lockedMods &= ~std::uint32_t(LockMask);

        struct Planned {
            KeySym keysym;
            std::optional<TypingKeymap::Stroke> stroke;  // none: on a spare key code
        };
        std::vector<Planned> planned;
        for (const char32_t c : characters) {
            const auto keysym = executorKeysym(c);
            if (!keysym) return ActionResult::blocked(fmt::format("cannot type U+{:04X}: no key can type it", std::uint32_t(c)));
            const bool special = c == '\n' || c == '\r' || c == '\t';
            auto found = keymap->strokeFor(static_cast<std::uint32_t>(*keysym), special ? 0 : c);
            if (!found && keymap->spareKeycodes.empty())
                return ActionResult::blocked(fmt::format(
                    "cannot type U+{:04X}: the keyboard layout has no key for it and no spare key code is free",
                    std::uint32_t(c)));
            planned.push_back({*keysym, found});
        }

        struct CapsLock {
            Display* d;
            bool restore;
            ~CapsLock() {
                if (!restore) return;
                XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
                XSync(d, False);
            }
        } capsLock{d, capsLocked};
        if (capsLocked) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);

        // A spare key code lends its first level to one character and, with Shift, its second to
        // another: twice the characters per keymap change.
        using Slot = std::pair<::KeyCode, int>;  // key code, level
        const int levels = keymap->shiftKeycode != 0 ? 2 : 1;
        const std::size_t capacity = keymap->spareKeycodes.size() * std::size_t(levels);
        std::map<Slot, KeySym> bound;  // what the spare key codes carry now
        std::optional<::Time> lastMark;  // taken before the last key typed
        const auto symbolsOf = [&](::KeyCode keycode) {
            std::vector<KeySym> symbols;
            for (int level = 0; level < levels; ++level)
                if (const auto found = bound.find({keycode, level}); found != bound.end()) {
                    symbols.resize(std::size_t(level), NoSymbol);
                    symbols.push_back(found->second);
                }
            return symbols;
        };
        bool onLent = false;  // a key was typed on a lent key code, this step's or a kept one
        // Clears the spare key codes once the keys typed on them were handled; keeps them bound
        // while not (keys typed before a stop still land as typed).
        const auto restore = [&](const Interrupted& stop) {
            if (bound.empty() && !onLent) return KeysRead::yes;
            reader.mark = lastMark;
            const auto read = onLent ? awaitKeysRead(reader, lastMark, keysReadFinalWait, stop) : KeysRead::yes;
            std::map<::KeyCode, std::vector<KeySym>> mine;
            for (const auto& [slot, symbol] : bound) mine[slot.first] = symbolsOf(slot.first);
            settleLent(reader, read, std::move(mine));
            bound.clear();
            return read;
        };
        const auto stopped = [&](std::size_t typed, KeysRead why = KeysRead::stopped) {
            XSync(d, False);
            restore({});
            const auto progress = fmt::format("typing stopped after {} of {} characters", typed, planned.size());
            switch (why) {
                case KeysRead::notConfirmed:
                    return ActionResult{false, true, progress + ": the window did not confirm it read the keys"};
                case KeysRead::focusMoved:
                    if (typingStop) *typingStop = TypingStop{TypingStop::Why::focusMoved, typed, planned.size()};
                    return ActionResult{false, true, progress + ": the keyboard focus moved away while typing"};
                case KeysRead::yes:
                case KeysRead::unknown:
                case KeysRead::stopped: break;
            }
            return ActionResult{false, typed > 0, progress};
        };
        // Each key waits its turn at the key gate; a pause for the person ends with the window
        // and the keyboard asked again.
        const auto awaitTurn = [&](std::size_t typed) -> std::optional<ActionResult> {
            if (!keyGate) return std::nullopt;
            XSync(d, False);
            const auto began = std::chrono::steady_clock::now();
            bool paused = false;
            for (;;) {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
                switch (keyGate->turn(d, waited)) {
                case KeyGate::Turn::go:
                    if (!paused) return std::nullopt;
                    Log::category("stt.inject").info("typing goes on after {} ms", waited.count());
                    if (focus.moved()) return stopped(typed, KeysRead::focusMoved);
                    if (keyboardHoldWait) {
                        const bool held = X11KeyboardGrab::heldByAnother(d);
                        focus.forgetAskedGrab();
                        if (held) {
                            restore({});
                            return heldKeyboard(typed);
                        }
                    }
                    return std::nullopt;
                case KeyGate::Turn::wait:
                    if (!paused)
                        Log::category("stt.inject")
                            .info("typing pauses after {} of {} characters: the person is at the keyboard", typed,
                                  planned.size());
                    paused = true;
                    if (!executorWait(keyboardHoldPoll, interrupted)) return stopped(typed);
                    continue;
                case KeyGate::Turn::stop: {
                    XSync(d, False);
                    restore({});
                    if (typingStop)
                        *typingStop = TypingStop{TypingStop::Why::personKeys, typed, planned.size(),
                                                 typed < characterStarts.size() ? characterStarts[typed] : text.size()};
                    return ActionResult{false, typed > 0,
                                        fmt::format("typing stopped after {} of {} characters: the person's keyboard "
                                                    "stayed busy",
                                                    typed, planned.size())};
                }
                }
            }
        };
        std::size_t position = 0;
        while (position < planned.size()) {
            // The next batch: as far as the spare slots reach.
            std::map<KeySym, std::optional<Slot>> wanted;
            std::size_t end = position;
            for (; end < planned.size(); ++end) {
                if (planned[end].stroke || wanted.contains(planned[end].keysym)) continue;
                if (wanted.size() == capacity) break;
                wanted.emplace(planned[end].keysym, std::nullopt);
            }
            // Slots keep what this batch still needs; the rest are free, first levels taken first.
            std::vector<Slot> free;
            for (int level = levels - 1; level >= 0; --level)
                for (auto spare = keymap->spareKeycodes.rbegin(); spare != keymap->spareKeycodes.rend(); ++spare) {
                    const Slot slot{static_cast<::KeyCode>(*spare), level};
                    const auto current = bound.find(slot);
                    if (current != bound.end() && wanted.contains(current->second)) wanted[current->second] = slot;
                    else free.push_back(slot);
                }
            std::set<::KeyCode> changed;
            bool replaces = false;  // a symbol keys typed before may still be read with goes away
            for (auto& [symbol, slot] : wanted)
                if (!slot) {
                    slot = free.back();
                    free.pop_back();
                    replaces = replaces || bound.contains(*slot);
                    changed.insert(slot->first);
                }
            if (!changed.empty()) {
                if (replaces) {
                    auto read = awaitKeysRead(reader, lastMark, keysReadWait, interrupted);
                    // Best effort for a client that cannot tell: rebinding cannot wait for ever.
                    if (read == KeysRead::unknown) read = awaitSilentReader(reader, keysReadWait, interrupted);
                    if (read != KeysRead::yes) return stopped(position, read);
                }
                if (position > 0 && focus.moved()) return stopped(position, KeysRead::focusMoved);
                for (const auto& [symbol, slot] : wanted) bound[*slot] = symbol;
                std::vector<std::pair<::KeyCode, std::vector<KeySym>>> changes;
                for (const auto keycode : changed) changes.emplace_back(keycode, symbolsOf(keycode));
                if (!bind(changes)) {
                    restore(interrupted);
                    return ActionResult{false, position > 0,
                                        fmt::format("typing stopped after {} of {} characters: the keyboard map could not be changed",
                                                    position, planned.size())};
                }
                XSync(d, False);
                if (!executorWait(borrowedKeycodeSettle, interrupted)) return stopped(position);
                awaitWindowManager(interrupted);
                if (focus.moved()) return stopped(position, KeysRead::focusMoved);
            }
            // Asked again right before this batch's keys: a menu opened since would take them.
            if (keyboardHoldWait) {
                if (position > 0 && focus.moved()) return stopped(position, KeysRead::focusMoved);
                const bool held = X11KeyboardGrab::heldByAnother(d);
                focus.forgetAskedGrab();
                if (held) {
                    restore({});
                    return heldKeyboard(position);
                }
            }
            for (; position < end; ++position) {
                if (interrupted && interrupted()) return stopped(position);
                if (auto refused = awaitTurn(position)) return *refused;
                const auto& p = planned[position];
                if (position + 1 == end && (!bound.empty() || !lent.kept.empty())) lastMark = markLastKey();
                if (p.stroke) {
                    onLent = onLent || lent.kept.contains(static_cast<::KeyCode>(p.stroke->keycode));
                    witness(*p.stroke);
                    stroke(*keymap, *p.stroke);
                } else {
                    onLent = true;
                    const Slot slot = *wanted.at(p.keysym);
                    const TypingKeymap::Stroke lentStroke{slot.first, slot.second == 1, false};
                    witness(lentStroke);
                    stroke(*keymap, lentStroke);
                }
            }
            XSync(d, False);
        }
        // Typed, whether or not the client has handled the keys yet: they wait for it in order,
        // and their key codes stay bound until it has.
        restore(interrupted);
        if (focus.moved()) return stopped(position, KeysRead::focusMoved);
        return ActionResult{true, true, pressEnter ? "typed text, then Return" : "typed text"};
    }

    std::optional<::Window> activeWindow() {
        const auto active = c.windows(c.root(), "_NET_ACTIVE_WINDOW");
        if (!active || active->empty() || active->front() == 0) return std::nullopt;
        return active->front();
    }
};

X11ActionExecutor::X11ActionExecutor(std::string displayName, std::shared_ptr<InputAuditLog> audit)
    : displayName_(std::move(displayName)), audit_(std::move(audit)) {}

X11ActionExecutor::~X11ActionExecutor() {
    // Key codes still lent go back if their clients have handled the keys by now.
    if (!lent_ || lent_->kept.empty() || !connection_ || connection_->isLost()) return;
    Session s{*connection_, audit_.get(), *lent_, clickedWindow_};
    s.reclaimLent({});
}

ActionResult X11ActionExecutor::execute(const AgentAction& action) { return execute(action, Interrupted{}); }

void X11ActionExecutor::setTypingWitness(TypingWitness witness) {
    std::lock_guard lock(mutex_);
    typingWitness_ = std::move(witness);
}

void X11ActionExecutor::setKeyGate(std::shared_ptr<KeyGate> gate) {
    std::lock_guard lock(mutex_);
    keyGate_ = std::move(gate);
}

void X11ActionExecutor::setKeyboardHoldWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    keyboardHoldWait_ = wait;
}

std::optional<X11ActionExecutor::TypingStop> X11ActionExecutor::lastTypingStop() {
    std::lock_guard lock(mutex_);
    return lastTypingStop_;
}

ActionResult X11ActionExecutor::execute(const AgentAction& action, const Interrupted& interrupted) {
    if (action.kind() == AgentAction::Kind::done) return ActionResult{true, false, "done"};
    if (const auto* wait = action.get<AgentAction::Wait>()) {
        if (!executorWait(std::chrono::milliseconds(std::max<std::int64_t>(wait->ms, 0)), interrupted))
            return ActionResult{false, true, "wait ended early (stopped)"};
        return ActionResult{true, true, "waited"};
    }
    std::lock_guard lock(mutex_);
    if (const auto* raise = action.get<AgentAction::RaiseWindow>()) {
        clickedWindow_.reset();
        if (!focuser_) focuser_ = std::make_unique<X11WindowFocuser>(displayName_);
        const bool raised = focuser_->raise(raise->window);
        return ActionResult{raised, raised, raised ? "window raised" : "window could not be raised"};
    }
    if (!connection_ || connection_->isLost()) connection_ = X11Connection::open(displayName_);
    if (!connection_) return ActionResult::blocked("no X display");
    if (!lent_) lent_ = std::make_unique<Lent>();
    Session s{*connection_, audit_.get(), *lent_, clickedWindow_, &typingWitness_};
    s.keyboardHoldWait = keyboardHoldWait_;
    s.keyGate = keyGate_.get();
    lastTypingStop_.reset();
    s.typingStop = &lastTypingStop_;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(s.d, &event, &error, &major, &minor)) return ActionResult::blocked("XTest is not available");

    const auto posted = [&](const char* what) {
        XSync(s.d, False);
        if (connection_->isLost()) return ActionResult::blocked("X display went away");
        return ActionResult{true, true, what};
    };
    if (const auto* move = action.get<AgentAction::MoveMouse>()) {
        s.moveTo(move->to);
        return posted("pointer moved");
    }
    if (const auto* click = action.get<AgentAction::Click>()) {
        s.clicks(click->at, click->button, 1, interrupted);
        return posted("clicked");
    }
    if (const auto* click = action.get<AgentAction::DoubleClick>()) {
        s.clicks(click->at, click->button, 2, interrupted);
        return posted("double-clicked");
    }
    if (const auto* click = action.get<AgentAction::TripleClick>()) {
        s.clicks(click->at, click->button, 3, interrupted);
        return posted("triple-clicked");
    }
    if (const auto* drag = action.get<AgentAction::Drag>()) {
        clickedWindow_.reset();
        s.moveTo(drag->from);
        s.button(buttonNumber(drag->button), true);
        s.pause();
        constexpr int steps = 8;
        for (int i = 1; i <= steps; ++i)
            s.moveTo(Point{drag->from.x + (drag->to.x - drag->from.x) * i / steps,
                           drag->from.y + (drag->to.y - drag->from.y) * i / steps});
        s.pause();
        s.button(buttonNumber(drag->button), false);
        return posted("dragged");
    }
    if (const auto* scroll = action.get<AgentAction::Scroll>()) {
        s.moveTo(scroll->at);
        for (std::int64_t i = 0; i < scroll->amount; ++i) {
            s.button(wheelButton(scroll->direction), true);
            s.button(wheelButton(scroll->direction), false);
        }
        return posted("scrolled");
    }
    const bool keys = action.get<AgentAction::TypeText>() || action.get<AgentAction::KeyChord>() ||
                      action.get<AgentAction::Hotkey>() || action.get<AgentAction::HoldKey>();
    if (keys)
        if (auto refused = s.awaitClickedFocus(interrupted)) return *refused;
    if (const auto* type = action.get<AgentAction::TypeText>()) {
        const auto typed = s.typeText(type->text, type->pressEnter, interrupted);
        if (!typed.success) return typed;
        return posted(typed.note.c_str());
    }
    if (const auto* chord = action.get<AgentAction::KeyChord>()) {
        const auto keycode = s.xKeycode(chord->key);
        if (!keycode) return ActionResult::blocked("no key for key code " + std::to_string(chord->key.rawValue));
        std::vector<KeySym> modifiers;
        for (const Modifier m : chord->modifiers) {
            if (m.contains(Modifier::control)) modifiers.push_back(XK_Control_L);
            if (m.contains(Modifier::option)) modifiers.push_back(XK_Alt_L);
            if (m.contains(Modifier::shift)) modifiers.push_back(XK_Shift_L);
            if (m.contains(Modifier::command)) modifiers.push_back(XK_Super_L);
        }
        s.chord(modifiers, *keycode);
        return posted("key chord pressed");
    }
    if (const auto* hotkey = action.get<AgentAction::Hotkey>()) {
        // This desktop's chords: "ctrl+shift+z".
        std::vector<KeySym> modifiers;
        KeySym key = NoSymbol;
        std::string_view rest = chordString(hotkey->hotkey);
        while (!rest.empty()) {
            const auto plus = rest.find('+');
            const auto word = rest.substr(0, plus);
            if (word == "ctrl") modifiers.push_back(XK_Control_L);
            else if (word == "shift") modifiers.push_back(XK_Shift_L);
            else if (word == "alt") modifiers.push_back(XK_Alt_L);
            else if (word.size() == 1) key = static_cast<KeySym>(word[0]);
            rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        }
        const std::string name(chordString(hotkey->hotkey));
        if (key == NoSymbol) return ActionResult::blocked("no key for " + name);
        const auto pressed = s.shortcut(modifiers, key, name, interrupted);
        if (!pressed.success) return pressed;
        return posted("shortcut pressed");
    }
    if (const auto* hold = action.get<AgentAction::HoldKey>()) {
        const auto keycode = s.xKeycode(hold->key);
        if (!keycode) return ActionResult::blocked("no key for key code " + std::to_string(hold->key.rawValue));
        s.key(*keycode, true);
        XSync(s.d, False);
        const bool held = executorWait(std::chrono::milliseconds(std::max<std::int64_t>(hold->ms, 0)), interrupted);
        s.key(*keycode, false);
        if (!held) {
            XSync(s.d, False);
            return ActionResult{false, true, "key released early (stopped)"};
        }
        return posted("key held");
    }

    const auto window = s.activeWindow();
    if (!window) return ActionResult::blocked("no frontmost window");
    if (action.kind() == AgentAction::Kind::minimizeWindow) {
        XIconifyWindow(s.d, *window, DefaultScreen(s.d));
        return posted("window minimised");
    }
    if (action.kind() == AgentAction::Kind::maximizeWindow) {
        s.c.sendRootMessage(*window, "_NET_WM_STATE", 1, long(s.c.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                            long(s.c.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2);
        return posted("window maximised");
    }
    if (const auto* snap = action.get<AgentAction::SnapWindow>()) {
        const auto frame = s.c.outerFrame(*window);
        if (!frame) return ActionResult::blocked("frontmost window has no frame");
        const auto screens = X11Displays::readSnapshot(displayName_);
        const Point centre{frame->minX() + frame->size.width / 2, frame->minY() + frame->size.height / 2};
        const auto display = screens.display(centre, std::nullopt, 0);
        if (!display) return ActionResult::blocked("no display under the window");
        const Rect target = zoneFrame(snap->zone, display->usableFrame, frame->size, 0, SideFraction::half);
        const auto request = X11FrameRequest::make(target, s.c.frameExtents(*window));
        if (!request) return ActionResult::blocked("zone frame out of range");
        s.c.sendRootMessage(*window, "_NET_MOVERESIZE_WINDOW", 1 | (0xF << 8) | (2 << 12), request->x, request->y,
                            request->width, request->height);
        return posted("window snapped");
    }
    return ActionResult::blocked("unsupported action");
}

}  // namespace quorlane
