#include "platform/x11/X11ActionExecutor.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/Log.hpp"
#include "geometry/SnapZoneGeometry.hpp"
#include "platform/x11/X11Displays.hpp"
#include "platform/x11/X11KeyTable.hpp"
#include "platform/x11/X11WindowFocuser.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorlane {

namespace {

using namespace std::chrono_literals;

// Time for the server and the receiving client between the halves of a click or drag.
constexpr auto executorStepPause = 15ms;
constexpr auto borrowedKeycodeGrace = 150ms;
constexpr auto borrowedKeycodeSettle = 30ms;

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

// UTF-8 to code points; invalid bytes become U+FFFD.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t value = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

KeySym keysymFor(char32_t c) {
    if (c == '\n') return XK_Return;
    if (c == '\t') return XK_Tab;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 | c);
}

}  // namespace

// One execution on the executor's connection.
struct X11ActionExecutor::Session {
    X11Connection& c;
    InputAuditLog* audit;
    Display* d = c.display();
    std::vector<std::pair<KeySym, ::KeyCode>> borrowed;  // spare keycodes bound while typing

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
        XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
        stamp(down ? "key down" : "key up");
    }
    void pause() {
        XSync(d, False);
        std::this_thread::sleep_for(executorStepPause);
    }
    void clicks(Point at, MouseButton which, int count) {
        moveTo(at);
        for (int i = 0; i < count; ++i) {
            button(buttonNumber(which), true);
            button(buttonNumber(which), false);
        }
        XSync(d, False);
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

    // Binds each character of `text` the layout lacks to a spare keycode. All of them are bound
    // before the first key is typed: a binding that changes between keys of one stream is missed
    // by clients that refresh their keymap lazily, which then read the key as NoSymbol.
    void bindMissingCharacters(const std::vector<char32_t>& text) {
        bool bound = false;
        for (const char32_t character : text) {
            const KeySym keysym = keysymFor(character);
            if (keycodeOf(keysym) != 0 || borrowedKeycode(keysym)) continue;
            const auto spare = spareKeycode();
            if (!spare) continue;
            KeySym symbols[2] = {keysym, keysym};
            XChangeKeyboardMapping(d, *spare, 2, symbols, 1);
            borrowed.emplace_back(keysym, *spare);
            bound = true;
        }
        if (!bound) return;
        XSync(d, False);
        std::this_thread::sleep_for(borrowedKeycodeSettle);
    }

    std::optional<::KeyCode> borrowedKeycode(KeySym keysym) const {
        for (const auto& [bound, spare] : borrowed)
            if (bound == keysym) return spare;
        return std::nullopt;
    }

    // Types one character: by the keycode that carries it (with Shift at the second level), or
    // by the spare keycode bound to it.
    void typeCharacter(char32_t character) {
        const KeySym keysym = keysymFor(character);
        if (const ::KeyCode keycode = keycodeOf(keysym); keycode != 0) {
            const bool shifted = XkbKeycodeToKeysym(d, keycode, 0, 0) != keysym &&
                                 XkbKeycodeToKeysym(d, keycode, 0, 1) == keysym;
            chord(shifted ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{}, keycode);
        } else if (const auto spare = borrowedKeycode(keysym)) {
            chord({}, *spare);
        }
    }

    // Gives borrowed keycodes back once the receiving clients had time to read the keys with
    // the mapping they were typed under.
    void returnBorrowedKeycodes() {
        if (borrowed.empty()) return;
        XSync(d, False);
        std::this_thread::sleep_for(borrowedKeycodeGrace);
        for (const auto& [bound, spare] : borrowed) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d, spare, 2, none, 1);
        }
        borrowed.clear();
        XSync(d, False);
    }

    // The highest keycode without symbols that is not already borrowed.
    std::optional<::KeyCode> spareKeycode() {
        int minimum = 0;
        int maximum = 0;
        XDisplayKeycodes(d, &minimum, &maximum);
        int perKeycode = 0;
        KeySym* map = XGetKeyboardMapping(d, static_cast<::KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
        std::optional<::KeyCode> found;
        for (int k = maximum; map && k >= minimum && !found; --k) {
            bool empty = true;
            for (int i = 0; i < perKeycode; ++i) empty = empty && map[(k - minimum) * perKeycode + i] == NoSymbol;
            for (const auto& entry : borrowed) empty = empty && entry.second != k;
            if (empty) found = static_cast<::KeyCode>(k);
        }
        if (map) XFree(map);
        return found;
    }

    std::optional<::Window> activeWindow() {
        const auto active = c.windows(c.root(), "_NET_ACTIVE_WINDOW");
        if (!active || active->empty() || active->front() == 0) return std::nullopt;
        return active->front();
    }
};

X11ActionExecutor::X11ActionExecutor(std::string displayName, std::shared_ptr<InputAuditLog> audit)
    : displayName_(std::move(displayName)), audit_(std::move(audit)) {}

X11ActionExecutor::~X11ActionExecutor() = default;

ActionResult X11ActionExecutor::execute(const AgentAction& action) {
    if (action.kind() == AgentAction::Kind::done) return ActionResult{true, false, "done"};
    if (const auto* wait = action.get<AgentAction::Wait>()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<std::int64_t>(wait->ms, 0)));
        return ActionResult{true, true, "waited"};
    }
    std::lock_guard lock(mutex_);
    if (const auto* raise = action.get<AgentAction::RaiseWindow>()) {
        if (!focuser_) focuser_ = std::make_unique<X11WindowFocuser>(displayName_);
        const bool raised = focuser_->raise(raise->window);
        return ActionResult{raised, raised, raised ? "window raised" : "window could not be raised"};
    }
    if (!connection_ || connection_->isLost()) connection_ = X11Connection::open(displayName_);
    if (!connection_) return ActionResult::blocked("no X display");
    Session s{*connection_, audit_.get()};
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
        s.clicks(click->at, click->button, 1);
        return posted("clicked");
    }
    if (const auto* click = action.get<AgentAction::DoubleClick>()) {
        s.clicks(click->at, click->button, 2);
        return posted("double-clicked");
    }
    if (const auto* click = action.get<AgentAction::TripleClick>()) {
        s.clicks(click->at, click->button, 3);
        return posted("triple-clicked");
    }
    if (const auto* drag = action.get<AgentAction::Drag>()) {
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
    if (const auto* type = action.get<AgentAction::TypeText>()) {
        const auto characters = codePoints(type->text);
        s.bindMissingCharacters(characters);
        for (const char32_t c : characters) s.typeCharacter(c);
        if (type->pressEnter) s.chord({}, s.keycodeOf(XK_Return));
        s.returnBorrowedKeycodes();
        return posted(type->pressEnter ? "typed text, then Return" : "typed text");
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
        const ::KeyCode keycode = key == NoSymbol ? 0 : s.keycodeOf(key);
        if (keycode == 0) return ActionResult::blocked("no key for " + std::string(chordString(hotkey->hotkey)));
        s.chord(modifiers, keycode);
        return posted("shortcut pressed");
    }
    if (const auto* hold = action.get<AgentAction::HoldKey>()) {
        const auto keycode = s.xKeycode(hold->key);
        if (!keycode) return ActionResult::blocked("no key for key code " + std::to_string(hold->key.rawValue));
        s.key(*keycode, true);
        XSync(s.d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<std::int64_t>(hold->ms, 0)));
        s.key(*keycode, false);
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
