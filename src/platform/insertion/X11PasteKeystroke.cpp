#include "platform/insertion/X11PasteKeystroke.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/accessibility/AtspiFocusedTextObject.hpp"
#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "platform/insertion/TerminalApplications.hpp"
#include "platform/insertion/VimServer.hpp"
#include "base/Log.hpp"
#include "platform/insertion/WindowKeys.hpp"
#include "platform/x11/X11KeyTable.hpp"
#include "platform/x11/X11KeyboardGrab.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorlane {

namespace {

using namespace std::chrono_literals;

constexpr auto focusHandOverWait = 2s;
// After key codes were lent: the moment clients take to load the changed key map, and how long
// the target may take to say it has read the keys typed on them.
constexpr auto lentKeycodeSettle = 50ms;
constexpr auto lentKeycodeWait = 1000ms;
constexpr auto focusHandOverPoll = 5ms;

// Waits, up to focusHandOverWait, until the window manager has handled every event sent before
// now: it answers a frame extents request (setting _NET_FRAME_EXTENTS on a window of ours) in
// order. No wait without a window manager that offers it.
void awaitWindowManagerCatchUp(X11Connection& connection) {
    if (!connection.supports("_NET_REQUEST_FRAME_EXTENTS")) return;
    ::Display* display = connection.display();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const ::Window ours = XCreateWindow(display, connection.root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                        CWEventMask, &attributes);
    const ::Atom extents = connection.atom("_NET_FRAME_EXTENTS");
    connection.sendRootMessage(ours, "_NET_REQUEST_FRAME_EXTENTS", 0);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + focusHandOverWait;
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < end && !connection.isLost();) {
        XEvent event{};
        while (XCheckTypedWindowEvent(display, ours, PropertyNotify, &event)) answered = answered || event.xproperty.atom == extents;
        if (!answered) std::this_thread::sleep_for(focusHandOverPoll);
    }
    XDestroyWindow(display, ours);
    XSync(display, False);
    XEvent late{};
    while (XCheckWindowEvent(display, ours, PropertyChangeMask, &late)) {
    }
}

std::optional<unsigned> keycodeTypingV(::Display* display, int group) {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        if (XkbKeycodeToKeysym(display, static_cast<::KeyCode>(keycode), group, 0) == XK_v)
            return static_cast<unsigned>(keycode);
    }
    return std::nullopt;
}

unsigned keycodeForV(::Display* display) {
    XkbStateRec state{};
    const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    if (auto keycode = keycodeTypingV(display, group)) return *keycode;
    if (group != 0)
        if (auto keycode = keycodeTypingV(display, 0)) return *keycode;
    return X11PasteKeystroke::defaultKeycode;
}

// Whether any modifier key is down (the person holds it): a keystroke sent now would be read
// with it, and releasing it for them would end what they are doing (a dictation key's hold).
bool anyModifierDown(::Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return false;
    bool down = false;
    for (int i = 0; i < 8 * map->max_keypermod && !down; ++i) {
        const ::KeyCode keycode = map->modifiermap[i];
        down = keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }
    XFreeModifiermap(map);
    return down;
}

// How long a gvim has to answer what mode it is in: it answers from its event loop at once.
constexpr auto vimModeWait = 500ms;

// The bytes of a STRING property, none when it is missing.
std::optional<std::string> stringProperty(::Display* display, ::Window window, ::Atom property, bool remove) {
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, remove ? True : False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<std::string> bytes;
    if (data != nullptr && format == 8) bytes = std::string(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return bytes;
}

// Asks the vim whose server window is `window` (a gvim's main window) for its mode, over vim's
// own protocol; none when no vim server has that window or it does not answer in time.
std::optional<std::string> askVimMode(X11Connection& connection, ::Window window, std::uint32_t serial) {
    ::Display* display = connection.display();
    const auto registry = stringProperty(display, connection.root(), connection.atom("VimRegistry"), false);
    if (!registry) return std::nullopt;
    std::optional<std::string> server;
    for (const auto& entry : VimServer::registryEntries(*registry))
        if (entry.window == window) server = entry.name;
    if (!server) return std::nullopt;
    const ::Window reply = XCreateSimpleWindow(display, connection.root(), -1, -1, 1, 1, 0, 0, 0);
    XSelectInput(display, reply, PropertyChangeMask);
    const ::Atom comm = connection.atom("Comm");
    const auto request = VimServer::expressionRequest(*server, "mode()", reply, serial);
    XChangeProperty(display, window, comm, XA_STRING, 8, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(request.data()), static_cast<int>(request.size()));
    XFlush(display);
    std::optional<std::string> mode;
    const auto end = std::chrono::steady_clock::now() + vimModeWait;
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < end && !connection.isLost();) {
        XEvent event{};
        while (!answered && XCheckTypedWindowEvent(display, reply, PropertyNotify, &event)) {
            if (event.xproperty.atom != comm || event.xproperty.state != PropertyNewValue) continue;
            if (const auto replies = stringProperty(display, reply, comm, true)) {
                mode = VimServer::expressionResult(*replies, serial);
                answered = mode.has_value();
            }
        }
        if (!answered) std::this_thread::sleep_for(focusHandOverPoll);
    }
    XDestroyWindow(display, reply);
    XSync(display, False);
    XEvent late{};
    while (XCheckWindowEvent(display, reply, PropertyChangeMask, &late)) {
    }
    return mode;
}

// The key that types `keysym` in the keyboard's present group, and whether Shift gives it.
std::optional<std::pair<::KeyCode, bool>> strokeInGroup(::Display* display, KeySym keysym, bool firstLevelOnly) {
    XkbStateRec state{};
    const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return std::nullopt;
    std::optional<std::pair<::KeyCode, bool>> found;
    for (int level = 0; level < (firstLevelOnly ? 1 : 2) && !found; ++level)
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && !found; ++keycode) {
            const int groups = XkbKeyNumGroups(xkb, keycode);
            if (groups == 0) continue;
            // A group the key lacks wraps round, as the server does by default.
            const int g = group % groups;
            if (level < XkbKeyGroupWidth(xkb, keycode, g) && XkbKeySymEntry(xkb, keycode, level, g) == keysym)
                found = std::pair{static_cast<::KeyCode>(keycode), level == 1};
        }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

// Key codes with no symbol in any group, the highest first: free to lend.
std::vector<::KeyCode> freeKeycodes(::Display* display) {
    std::vector<::KeyCode> spare;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return spare;
    for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
        bool empty = true;
        for (int i = 0; i < XkbKeyNumSyms(xkb, keycode) && empty; ++i) empty = XkbKeySymsPtr(xkb, keycode)[i] == NoSymbol;
        if (empty) spare.push_back(static_cast<::KeyCode>(keycode));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return spare;
}

// Gives each key code one symbol on its first level (none clears it), in one keymap change.
bool bindKeycodes(::Display* display, const std::vector<std::pair<::KeyCode, KeySym>>& changes) {
    if (changes.empty()) return true;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    int lowest = 255;
    int highest = 0;
    for (const auto& [keycode, keysym] : changes) {
        XkbSymMapPtr entry = &xkb->map->key_sym_map[keycode];
        KeySym* symbols = XkbResizeKeySyms(xkb, keycode, keysym == NoSymbol ? 0 : 1);
        if (keysym != NoSymbol) {
            if (!symbols) {
                XkbFreeKeyboard(xkb, 0, True);
                return false;
            }
            symbols[0] = keysym;
        }
        entry->kt_index[0] = XkbOneLevelIndex;
        entry->group_info = XkbSetNumGroups(0, keysym == NoSymbol ? 0 : 1);
        entry->width = 1;
        lowest = std::min<int>(lowest, keycode);
        highest = std::max<int>(highest, keycode);
    }
    XkbMapChangesRec request{};
    request.changed = XkbKeySymsMask;
    request.first_key_sym = static_cast<::KeyCode>(lowest);
    request.num_key_syms = static_cast<unsigned char>(highest - lowest + 1);
    const bool sent = XkbChangeMap(display, xkb, &request);
    XkbFreeKeyboard(xkb, 0, True);
    XSync(display, False);
    return sent;
}

// Whether the window answered a ping sent now (_NET_WM_PING), within the wait: a toolkit that
// answers has read every key sent to it before, with the key map of then.
bool answersPing(X11Connection& connection, ::Window window, std::chrono::milliseconds wait) {
    ::Display* display = connection.display();
    const auto protocols = connection.atoms(window, "WM_PROTOCOLS");
    const ::Atom ping = connection.atom("_NET_WM_PING");
    if (std::ranges::find(protocols, ping) == protocols.end()) return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, connection.root(), &attributes);
    XSelectInput(display, connection.root(), attributes.your_event_mask | SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection.atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    bool answered = false;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!answered && std::chrono::steady_clock::now() < end && !connection.isLost()) {
        XEvent seen{};
        while (XCheckTypedWindowEvent(display, connection.root(), ClientMessage, &seen))
            answered = answered || (static_cast<::Atom>(seen.xclient.data.l[0]) == ping &&
                                    static_cast<::Window>(seen.xclient.data.l[2]) == window);
        if (!answered) std::this_thread::sleep_for(focusHandOverPoll);
    }
    XSelectInput(display, connection.root(), attributes.your_event_mask);
    XSync(display, False);
    XEvent late{};
    while (XCheckWindowEvent(display, connection.root(), SubstructureNotifyMask, &late) ||
           XCheckTypedWindowEvent(display, connection.root(), ClientMessage, &late)) {
    }
    return answered;
}

// The key code the event tap reports for an X keycode: by XKB key name, else as an evdev keycode.
KeyCode tapKeyCodeOf(::Display* display, ::KeyCode keycode) {
    XkbDescPtr description = XkbGetMap(display, 0, XkbUseCoreKbd);
    const bool haveNames = description != nullptr && XkbGetNames(display, XkbKeyNamesMask, description) == Success &&
                           description->names != nullptr && description->names->keys != nullptr;
    const std::optional<KeyCode> code =
        haveNames ? X11KeyTable::keyCodeForKeyName(std::string_view(description->names->keys[keycode].name, XkbKeyNameLength))
                  : X11KeyTable::keyCodeForEvdevKeycode(keycode);
    if (description) XkbFreeKeyboard(description, 0, True);
    return code.value_or(X11KeyTable::unmappedKeyCode(keycode));
}

}  // namespace

X11PasteKeystroke::X11PasteKeystroke(std::shared_ptr<ApplicationIdentityResolver> identities,
                                     std::shared_ptr<Clock> clock, std::string displayName)
    : identities_(std::move(identities)), clock_(std::move(clock)), displayName_(std::move(displayName)) {}

X11PasteKeystroke::~X11PasteKeystroke() = default;

X11Connection* X11PasteKeystroke::connectionLocked() {
    if (connection_ && connection_->isLost()) connection_.reset();
    if (!connection_) connection_ = X11Connection::open(displayName_);
    return connection_.get();
}

unsigned X11PasteKeystroke::currentKeycode() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    return connection != nullptr ? keycodeForV(connection->display()) : defaultKeycode;
}

std::optional<std::int32_t> X11PasteKeystroke::activeProcessID() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return std::nullopt;
    const auto active = connection->windows(connection->root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || active->front() == 0) return std::nullopt;
    const auto pid = connection->cardinal(active->front(), "_NET_WM_PID");
    if (!pid || *pid <= 0) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

std::optional<std::uint64_t> X11PasteKeystroke::dialogOwner(std::uint64_t window) {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return std::nullopt;
    std::optional<std::uint64_t> owner;
    // A few steps at most: a chain that loops back is not followed round.
    for (int step = 0; step < 8; ++step) {
        ::Window above = None;
        if (!XGetTransientForHint(connection->display(), static_cast<::Window>(window), &above) || above == None ||
            above == connection->root() || above == window)
            break;
        owner = above;
        window = above;
    }
    return owner;
}

std::optional<std::uint64_t> X11PasteKeystroke::focusedWindowLocked(X11Connection& connection) {
    if (const auto active = connection.windows(connection.root(), "_NET_ACTIVE_WINDOW");
        active && !active->empty() && active->front() != 0)
        return active->front();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection.display(), &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return focus;
}

std::optional<std::uint64_t> X11PasteKeystroke::focusedWindow() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return std::nullopt;
    return focusedWindowLocked(*connection);
}

std::optional<InsertionWitnessing::FocusedWindow> X11PasteKeystroke::describeLocked(X11Connection& connection,
                                                                                  std::uint64_t window) {
    FocusedWindow focused{window, std::nullopt, {}};
    if (const auto pid = connection.cardinal(static_cast<::Window>(window), "_NET_WM_PID"); pid && *pid > 0)
        focused.process = static_cast<std::int32_t>(*pid);
    if (const auto wmClass = connection.wmClass(static_cast<::Window>(window))) {
        const auto identity = identities_ ? identities_->resolve(wmClass->first, wmClass->second) : std::nullopt;
        focused.application = identity ? identity->bundleID : wmClass->second;
    }
    return focused;
}

std::optional<InsertionWitnessing::FocusedWindow> X11PasteKeystroke::focusedWindowWithOwner() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return std::nullopt;
    const auto window = focusedWindowLocked(*connection);
    auto focused = window ? describeLocked(*connection, *window) : std::optional<FocusedWindow>();
    if ((focused && !focused->application.empty()) || connection->isLost()) return focused;
    // When a window goes, the window manager hands the focus on once it gets round to it (seconds
    // late on a busy desktop); until then the active window names the gone one, or none. The text
    // goes where the focus lands: once the window manager has handled everything sent before now,
    // the keyboard focus is there (the active window may follow later still). A window opened
    // after that is not where this take was going.
    awaitWindowManagerCatchUp(*connection);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection->display(), &focus, &revert);
    for (::Window at = focus; at != None && at != PointerRoot && at != connection->root();) {
        if (connection->wmClass(at)) return describeLocked(*connection, at);
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(connection->display(), at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        at = parent;
    }
    return focused;
}

std::optional<std::string> X11PasteKeystroke::focusedTextObject() {
    return textObjects_.identify(activeProcessID());
}

void X11PasteKeystroke::recordPress(KeyCode key, Modifier held) {
    std::lock_guard lock(pressesMutex_);
    presses_.pressing(key, held, clock_->now());
}

void X11PasteKeystroke::recordNextPress(KeyCode key, Modifier held) {
    std::lock_guard lock(pressesMutex_);
    presses_.typing(key, held, clock_->now());
}

void X11PasteKeystroke::keystrokeEnded() {
    std::lock_guard lock(pressesMutex_);
    presses_.keystrokeEnded(clock_->now());
}

void X11PasteKeystroke::witnessTyping(std::optional<std::pair<KeyCode, Modifier>> press) {
    std::lock_guard lock(pressesMutex_);
    if (press) presses_.typing(press->first, press->second, clock_->now());
    else presses_.keystrokeEnded(clock_->now());
}

bool X11PasteKeystroke::claimOwnKeyPress(KeyCode key, Modifier held, MonotonicTime at) {
    std::lock_guard lock(pressesMutex_);
    return presses_.claim(key, held, at);
}

X11PasteKeystroke::Target X11PasteKeystroke::activeTargetLocked(X11Connection& connection, bool* typedText) {
    if (typedText) *typedText = true;
    const auto active = connection.windows(connection.root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || active->front() == 0) return Target::other;
    const auto wmClass = connection.wmClass(active->front());
    if (!wmClass) return Target::other;
    std::string bundleID;
    if (identities_)
        if (const auto identity = identities_->resolve(wmClass->first, wmClass->second)) bundleID = identity->bundleID;
    if (typedText) *typedText = TerminalApplications::takesTypedKeysAsText(bundleID, wmClass->first, wmClass->second);
    if (TerminalApplications::isVim(bundleID, wmClass->first, wmClass->second)) return Target::vim;
    if (TerminalApplications::pastesPrimary(bundleID, wmClass->first, wmClass->second)) return Target::primaryPaster;
    if (TerminalApplications::contains(bundleID, wmClass->first, wmClass->second)) return Target::terminal;
    return Target::other;
}

bool X11PasteKeystroke::activeWindowPastesPrimary() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    return connection != nullptr && activeTargetLocked(*connection) == Target::primaryPaster;
}

bool X11PasteKeystroke::activeWindowTakesTypedText() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    return connection == nullptr || activeWindowKeysLocked(*connection).typedKeysAreText;
}

bool X11PasteKeystroke::activeWindowTypesWideCharacters() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    return connection == nullptr || activeWindowKeysLocked(*connection).typesWideCharacters;
}

const WindowKeys::Row& X11PasteKeystroke::activeWindowKeysLocked(X11Connection& connection) {
    const auto active = connection.windows(connection.root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || active->front() == 0) return WindowKeys::of(WindowKeys::Kind::textField);
    const auto wmClass = connection.wmClass(active->front());
    if (!wmClass) return WindowKeys::of(WindowKeys::Kind::textField);
    std::string bundleID;
    if (identities_)
        if (const auto identity = identities_->resolve(wmClass->first, wmClass->second)) bundleID = identity->bundleID;
    // The executable's file name, for what only it tells (a Java VM's windows).
    std::string executable;
    if (const auto pid = connection.cardinal(active->front(), "_NET_WM_PID"); pid && *pid > 0) {
        std::error_code error;
        const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
        if (!error) executable = path.filename().string();
    }
    return WindowKeys::forWindow(bundleID, wmClass->first, wmClass->second, executable);
}

X11PersonKeyboard::State X11PasteKeystroke::personKeyboard() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return {};
    if (person_) return person_->now(connection->display());
    return X11PersonKeyboard::State{anyModifierDown(connection->display()), false};
}

void X11PasteKeystroke::announcePresses(std::initializer_list<unsigned> keycodes) {
    if (!person_) return;
    for (const unsigned keycode : keycodes)
        if (keycode != 0) person_->pressing(keycode);
}

KeystrokeOutcome X11PasteKeystroke::blockedLocked(X11Connection& connection) {
    const bool personBusy =
        person_ ? person_->now(connection.display()).busy() : anyModifierDown(connection.display());
    if (dictationKeyHeld_ || personBusy) return KeystrokeOutcome::keysHeld;
    if (X11KeyboardGrab::heldByAnother(connection.display())) return KeystrokeOutcome::keyboardGrabbed;
    return KeystrokeOutcome::sent;
}

KeystrokeOutcome X11PasteKeystroke::postSpace() {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return KeystrokeOutcome::failed;
    ::Display* display = connection->display();
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return KeystrokeOutcome::failed;
    const ::KeyCode space = XKeysymToKeycode(display, XK_space);
    if (space == 0) return KeystrokeOutcome::failed;
    if (const auto blocked = blockedLocked(*connection); blocked != KeystrokeOutcome::sent) return blocked;
    // In vim's Normal mode a Space moves the cursor.
    if (activeTargetLocked(*connection) == Target::vim && !vimTakesTextLocked(*connection, focusedWindowLocked(*connection)))
        return KeystrokeOutcome::keysNotText;
    recordPress(tapKeyCodeOf(display, space), Modifier());
    announcePresses({space});
    XTestFakeKeyEvent(display, space, True, 0);
    XTestFakeKeyEvent(display, space, False, 0);
    XSync(display, False);
    spaceSent_ = !connection->isLost();
    return spaceSent_ ? KeystrokeOutcome::sent : KeystrokeOutcome::failed;
}

KeystrokeOutcome X11PasteKeystroke::post(bool leadingSpace) {
    std::lock_guard lock(mutex_);
    auto* connection = connectionLocked();
    if (connection == nullptr) return KeystrokeOutcome::failed;
    ::Display* display = connection->display();
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return KeystrokeOutcome::failed;

    const Target target = activeTargetLocked(*connection);
    const bool terminal = target == Target::terminal;
    const ::KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const ::KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const ::KeyCode space = XKeysymToKeycode(display, XK_space);
    const auto v = static_cast<::KeyCode>(keycodeForV(display));
    const ::KeyCode insert = target == Target::primaryPaster ? XKeysymToKeycode(display, XK_Insert) : 0;
    // gvim's keys by the present group; those the layout lacks (a Cyrillic-only one has no r or o)
    // are lent on spare key codes, as typing lends them.
    std::optional<std::pair<::KeyCode, bool>> r;
    std::optional<std::pair<::KeyCode, bool>> o;
    std::optional<std::pair<::KeyCode, bool>> plus;
    std::vector<std::pair<::KeyCode, KeySym>> lend;
    if (target == Target::vim) {
        r = strokeInGroup(display, XK_r, true);
        o = strokeInGroup(display, XK_o, true);
        plus = strokeInGroup(display, XK_plus, false);
        auto spare = freeKeycodes(display);
        for (auto [stroke, keysym] : {std::pair{&r, KeySym{XK_r}}, std::pair{&o, KeySym{XK_o}}, std::pair{&plus, KeySym{XK_plus}}}) {
            if (*stroke || spare.empty()) continue;
            lend.emplace_back(spare.front(), keysym);
            *stroke = std::pair{spare.front(), false};
            spare.erase(spare.begin());
        }
    }
    const bool keysFound = [&] {
        switch (target) {
        case Target::primaryPaster: return shift != 0 && insert != 0;
        case Target::vim: return control != 0 && shift != 0 && r && o && plus;
        case Target::terminal: return control != 0 && shift != 0;
        case Target::other: return control != 0;
        }
        return false;
    }();
    if (!keysFound || (leadingSpace && space == 0)) return KeystrokeOutcome::failed;
    // Asked at the instant: the keys would be read with a key the person holds, or by the client
    // that holds the keyboard.
    if (const auto blocked = blockedLocked(*connection); blocked != KeystrokeOutcome::sent) return blocked;
    const auto window = focusedWindowLocked(*connection);
    if (target == Target::vim) {
        if (!vimTakesTextLocked(*connection, window)) return KeystrokeOutcome::keysNotText;
        // The question took a moment: what holds the keys off is asked again.
        if (const auto blocked = blockedLocked(*connection); blocked != KeystrokeOutcome::sent) return blocked;
        if (!bindKeycodes(display, lend)) return KeystrokeOutcome::failed;
        // Clients load the changed key map before they read the keys that follow it.
        if (!lend.empty()) std::this_thread::sleep_for(lentKeycodeSettle);
    }
    // The Space sent alone a moment ago began this keystroke.
    const bool continuing = std::exchange(spaceSent_, false);
    if (leadingSpace) announcePresses({space});
    switch (target) {
    case Target::vim:
        announcePresses({control, r->first, o->first, plus->second ? shift : ::KeyCode(0), plus->first});
        break;
    case Target::primaryPaster: announcePresses({shift, insert}); break;
    case Target::terminal: announcePresses({control, shift, v}); break;
    case Target::other: announcePresses({control, v}); break;
    }

    // The space first, with nothing held, then the paste: the keys reach the window in this order.
    if (leadingSpace) {
        recordPress(tapKeyCodeOf(display, space), Modifier());
        XTestFakeKeyEvent(display, space, True, 0);
        XTestFakeKeyEvent(display, space, False, 0);
    }
    const auto record = [&](::KeyCode key, Modifier held) {
        if (leadingSpace || continuing) recordNextPress(tapKeyCodeOf(display, key), held);
        else recordPress(tapKeyCodeOf(display, key), held);
    };
    const auto tap = [&](::KeyCode key, bool withShift) {
        if (withShift) XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        if (withShift) XTestFakeKeyEvent(display, shift, False, 0);
    };
    if (target == Target::vim) {
        // Ctrl+R Ctrl+O +: the clipboard register, inserted literally (no Ctrl+V reading the
        // take's first digits as a character code, no auto-indent).
        record(r->first, Modifier::control);
        XTestFakeKeyEvent(display, control, True, 0);
        tap(r->first, false);
        recordNextPress(tapKeyCodeOf(display, o->first), Modifier::control);
        tap(o->first, false);
        XTestFakeKeyEvent(display, control, False, 0);
        recordNextPress(tapKeyCodeOf(display, plus->first), plus->second ? Modifier::shift : Modifier());
        tap(plus->first, plus->second);
    } else if (target == Target::primaryPaster) {
        record(insert, Modifier::shift);
        XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, insert, True, 0);
        XTestFakeKeyEvent(display, insert, False, 0);
        XTestFakeKeyEvent(display, shift, False, 0);
    } else {
        record(v, terminal ? Modifier::control | Modifier::shift : Modifier::control);
        XTestFakeKeyEvent(display, control, True, 0);
        if (terminal) XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, v, True, 0);
        XTestFakeKeyEvent(display, v, False, 0);
        if (terminal) XTestFakeKeyEvent(display, shift, False, 0);
        XTestFakeKeyEvent(display, control, False, 0);
    }
    XSync(display, False);
    keystrokeEnded();
    if (!lend.empty()) {
        // Taken back once gvim has read the keys; one that does not say keeps them, harmlessly:
        // no key of the keyboard makes those key codes.
        if (window && answersPing(*connection, static_cast<::Window>(*window), lentKeycodeWait)) {
            std::vector<std::pair<::KeyCode, KeySym>> clear;
            for (const auto& [keycode, keysym] : lend) clear.emplace_back(keycode, NoSymbol);
            bindKeycodes(display, clear);
        } else {
            Log::category("stt.inject").info("gvim did not say it read the paste keys lent to it; they stay lent");
        }
    }
    return connection->isLost() ? KeystrokeOutcome::failed : KeystrokeOutcome::sent;
}

bool X11PasteKeystroke::vimTakesTextLocked(X11Connection& connection, std::optional<std::uint64_t> window) {
    // Asked at the instant: outside Insert mode and the command line the paste keys are commands
    // (Ctrl+R redoes what the person undid), and a vim that cannot be asked may be there.
    const auto mode = window ? askVimMode(connection, static_cast<::Window>(*window), ++vimSerial_) : std::nullopt;
    if (!mode) {
        Log::category("stt.inject").info("gvim's mode could not be asked (it runs no server, or did not answer); no "
                                         "paste keys go to it");
        return false;
    }
    if (!VimServer::modeInsertsText(*mode)) {
        Log::category("stt.inject").info("gvim is in mode \"{}\", where the paste keys would be commands; none go to it",
                                         *mode);
        return false;
    }
    return true;
}

}  // namespace quorlane
