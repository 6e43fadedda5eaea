#include "platform/x11/X11EventTapSource.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/Log.hpp"
#include "base/ThreadName.hpp"
#include "platform/x11/RawInputTranslator.hpp"
#include "platform/x11/X11ErrorHandler.hpp"
#include "platform/x11/X11KeyTable.hpp"

// Xlib defines macros (None, Bool, Status, Success): include it after everything else.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quorlane {

namespace {

using namespace std::chrono_literals;

constexpr auto readinessTimeout = 250ms;
constexpr std::size_t maximumRecordedStates = 16;
// Bounds one batch under a flood of events, so deliveries keep flowing.
constexpr std::size_t maximumBatchSize = 4096;

RawInputTranslator::KeyTable readKeyTable(Display* display) {
    RawInputTranslator::KeyTable table{};
    for (unsigned keycode = 0; keycode < table.size(); ++keycode)
        table[keycode].code = X11KeyTable::unmappedKeyCode(keycode);

    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    XkbDescPtr description = XkbGetMap(display, 0, XkbUseCoreKbd);
    const bool haveNames = description != nullptr &&
                           XkbGetNames(display, XkbKeyNamesMask, description) == Success &&
                           description->names != nullptr && description->names->keys != nullptr;
    for (int keycode = std::max(minKeycode, 0); keycode <= std::min(maxKeycode, 255); ++keycode) {
        std::optional<KeyCode> code;
        if (haveNames)
            code = X11KeyTable::keyCodeForKeyName(
                std::string_view(description->names->keys[keycode].name, XkbKeyNameLength));
        else
            code = X11KeyTable::keyCodeForEvdevKeycode(static_cast<unsigned>(keycode));
        auto& info = table[static_cast<std::size_t>(keycode)];
        if (code) info.code = *code;
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<unsigned char>(keycode), 0, 0);
        info.modifier = X11KeyTable::modifierForKeysym(keysym);
    }
    if (description) XkbFreeKeyboard(description, 0, True);
    return table;
}

RawInputTranslator::KeycodeSet readPressedKeys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    RawInputTranslator::KeycodeSet pressed;
    for (unsigned keycode = 0; keycode < pressed.size(); ++keycode)
        if ((static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1U) pressed.set(keycode);
    return pressed;
}

}  // namespace

// One X connection and the thread that reads it. Shared between the source and the thread, so a
// thread left to finish on its own (a stop from inside a handler) never outlives what it uses.
struct X11EventTapSource::Session {
    Display* display = nullptr;
    int xiOpcode = 0;
    Window root = 0;
    Window probeWindow = 0;
    int wakeFd = -1;
    RawInputTranslator translator;
    std::shared_ptr<Diagnostics> diagnostics;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> connectionLost{false};

    std::mutex mutex;  // guards handler and ready
    std::condition_variable readyChanged;
    bool ready = false;
    std::shared_ptr<const Handler> handler;

    Session(EventKinds kinds, std::shared_ptr<Diagnostics> diagnostics)
        : translator(kinds), diagnostics(std::move(diagnostics)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() {
        if (display) {
            if (!connectionLost && probeWindow) XDestroyWindow(display, probeWindow);
            XCloseDisplay(display);
        }
        if (wakeFd >= 0) close(wakeFd);
    }

    static std::expected<std::shared_ptr<Session>, std::string> open(EventKinds kinds, const std::string& name,
                                                                     std::shared_ptr<Diagnostics> diagnostics) {
        std::string displayName = name;
        if (displayName.empty()) {
            const char* fromEnvironment = std::getenv("DISPLAY");
            if (!fromEnvironment || !*fromEnvironment) return std::unexpected("DISPLAY is not set");
            displayName = fromEnvironment;
        }
        auto session = std::make_shared<Session>(kinds, std::move(diagnostics));
        session->display = XOpenDisplay(displayName.c_str());
        if (!session->display) return std::unexpected(fmt::format("cannot open X display \"{}\"", displayName));
        Display* display = session->display;
        XSetIOErrorExitHandler(
            display, [](Display*, void* data) { static_cast<Session*>(data)->connectionLost = true; }, session.get());

        int event = 0;
        int error = 0;
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &session->xiOpcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
            return std::unexpected(fmt::format("XInput 2.2 is not available on \"{}\"", displayName));

        session->root = DefaultRootWindow(display);
        unsigned char deviceBits[XIMaskLen(XI_LASTEVENT)] = {};
        if (kinds.intersects(EventKinds::flags | EventKinds::keys)) {
            XISetMask(deviceBits, XI_RawKeyPress);
            XISetMask(deviceBits, XI_RawKeyRelease);
        }
        if (kinds.contains(EventKinds::mouse)) XISetMask(deviceBits, XI_RawMotion);
        if (kinds.contains(EventKinds::clicks)) XISetMask(deviceBits, XI_RawButtonPress);
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask masks[] = {
            {XIAllMasterDevices, sizeof deviceBits, deviceBits},
            {XIAllDevices, sizeof hierarchyBits, hierarchyBits},
        };
        XISelectEvents(display, session->root, masks, 2);

        // Never mapped: grabbing it can never succeed, so it only tells whether someone else
        // holds the keyboard or the pointer.
        XSetWindowAttributes attributes{};
        session->probeWindow = XCreateWindow(display, session->root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                             CopyFromParent, 0, &attributes);

        session->translator.setKeyTable(readKeyTable(display));
        session->translator.seedPressedKeys(readPressedKeys(display));
        XSync(display, False);
        if (session->connectionLost) return std::unexpected(fmt::format("X display \"{}\" went away", displayName));

        session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (session->wakeFd < 0) return std::unexpected("cannot create a wake-up descriptor");
        return session;
    }

    void setHandler(Handler newHandler) {
        auto shared = std::make_shared<const Handler>(std::move(newHandler));
        std::lock_guard lock(mutex);
        handler = std::move(shared);
    }

    void requestStop() {
        stopRequested = true;
        {
            std::lock_guard lock(mutex);
            handler.reset();
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }

    bool waitUntilReady() {
        std::unique_lock lock(mutex);
        return readyChanged.wait_for(lock, readinessTimeout, [&] { return ready; });
    }

    // True while another client holds both the keyboard and the pointer, as a screen locker does.
    // Grabbing the never-mapped probe window answers AlreadyGrabbed then, and GrabNotViewable
    // otherwise, without ever taking anything.
    bool keyboardAndPointerGrabbedElsewhere() {
        const int keyboard = XGrabKeyboard(display, probeWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
        if (keyboard != AlreadyGrabbed) return false;
        const int pointer = XGrabPointer(display, probeWindow, False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                         CurrentTime);
        if (pointer == GrabSuccess) XUngrabPointer(display, CurrentTime);
        return pointer == AlreadyGrabbed;
    }

    Point pointerPosition() {
        Window rootReturn = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned int mask = 0;
        XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask);
        return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
    }

    void run() {
        setCurrentThreadName("q.eventtap");
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        readyChanged.notify_all();

        std::vector<RawInput> batch;
        std::vector<InputEvent> events;
        while (!stopRequested) {
            if (XPending(display) == 0 && !connectionLost) {
                pollfd fds[] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
                if (stopRequested) break;
            }
            batch.clear();
            events.clear();
            bool hierarchyChanged = false;
            bool mappingChanged = false;
            while (!connectionLost && batch.size() < maximumBatchSize && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    mappingChanged = true;
                    continue;
                }
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != xiOpcode) continue;
                if (!XGetEventData(display, cookie)) continue;
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const auto detail = static_cast<unsigned>(raw->detail);
                switch (cookie->evtype) {
                    case XI_RawKeyPress: batch.push_back({RawInput::Type::keyPress, detail}); break;
                    case XI_RawKeyRelease: batch.push_back({RawInput::Type::keyRelease, detail}); break;
                    case XI_RawButtonPress: batch.push_back({RawInput::Type::buttonPress, detail}); break;
                    case XI_RawMotion: batch.push_back({RawInput::Type::motion, 0}); break;
                    case XI_HierarchyChanged: hierarchyChanged = true; break;
                    default: break;
                }
                XFreeEventData(display, cookie);
            }
            if (connectionLost) {
                Log::input().error("event tap lost its X connection");
                // Xlib leaves a broken connection locked by the thread that found the break:
                // only this thread can still close it.
                XCloseDisplay(display);
                display = nullptr;
                events.push_back(InputEvent::inputInterrupted());
                deliver(events, 0);
                break;
            }
            if (mappingChanged) translator.setKeyTable(readKeyTable(display));

            bool hasKeys = false;
            std::uint64_t motions = 0;
            for (const auto& raw : batch) {
                if (raw.type == RawInput::Type::keyPress || raw.type == RawInput::Type::keyRelease) hasKeys = true;
                if (raw.type == RawInput::Type::motion) ++motions;
            }
            const bool wasLocked = translator.isKeyboardLocked();
            const bool locked = hasKeys ? keyboardAndPointerGrabbedElsewhere() : wasLocked;
            if (locked != wasLocked) {
                if (locked)
                    Log::input().info("keyboard and pointer grabbed by another client; keys withheld");
                else
                    Log::input().info("keyboard and pointer grab ended; keys delivered again");
            }
            const bool needsPointer = hierarchyChanged || translator.needsPointer(batch) || (wasLocked && !locked);
            const Point pointer = needsPointer ? pointerPosition() : Point{};
            if (hierarchyChanged) {
                Log::input().info("input devices changed; input interrupted");
                translator.interrupt(readPressedKeys(display), pointer, events);
            }
            translator.translate(batch, pointer, locked, events);
            if (connectionLost) continue;  // reported at the top of the next round
            deliver(events, motions);
        }
        if (connectionLost && display) {
            XCloseDisplay(display);
            display = nullptr;
        }
    }

    void deliver(const std::vector<InputEvent>& events, std::uint64_t motions) {
        if (events.empty() && motions == 0) return;
        {
            std::lock_guard lock(diagnostics->mutex);
            diagnostics->deliveredMouseEvents += motions;
            for (const auto& event : events) {
                if (event.type == InputEvent::Type::inputInterrupted) ++diagnostics->interruptionEvents;
                if (event.type != InputEvent::Type::modifiersChanged) continue;
                ++diagnostics->deliveredModifierEvents;
                auto& states = diagnostics->deliveredModifierStates;
                auto state = event.modifiers.description();
                if (!states.empty() && states.back() == state) continue;
                if (states.size() >= maximumRecordedStates) states.pop_front();
                states.push_back(std::move(state));
            }
        }
        std::shared_ptr<const Handler> current;
        {
            std::lock_guard lock(mutex);
            current = handler;
        }
        if (!current || !*current) return;
        for (const auto& event : events) {
            if (stopRequested) return;
            try {
                (*current)(event);
            } catch (const std::exception& error) {
                Log::input().error("input event handler failed: {}", error.what());
            } catch (...) {
                Log::input().error("input event handler failed");
            }
        }
    }
};

X11EventTapSource::X11EventTapSource(EventKinds events, std::string displayName)
    : events_(events), displayName_(std::move(displayName)), diagnostics_(std::make_shared<Diagnostics>()) {}

X11EventTapSource::~X11EventTapSource() { stop(); }

bool X11EventTapSource::start(Handler handler) {
    installX11ErrorHandler();
    bool lost = false;
    {
        std::lock_guard lock(mutex_);
        if (session_ && !session_->connectionLost) {
            session_->setHandler(std::move(handler));
            Log::input().info("event tap already installed; updated handler");
            return true;
        }
        lost = session_ != nullptr;
    }
    // A tap whose server went away is cleared away before a new connection is tried.
    if (lost) stop();

    auto opened = Session::open(events_, displayName_, diagnostics_);
    if (!opened) {
        Log::input().error("XInput2 event tap failed — {}", opened.error());
        return false;
    }
    std::shared_ptr<Session> session = std::move(*opened);
    session->setHandler(std::move(handler));
    {
        std::lock_guard lock(mutex_);
        if (session_) {
            // Another start won the race; it keeps its connection and takes this handler.
            session_->setHandler(*session->handler);
            Log::input().info("event tap already installed; updated handler");
            return true;
        }
        session_ = session;
        thread_ = std::thread([session] { session->run(); });
    }
    if (!session->waitUntilReady()) {
        Log::input().error("event tap thread did not become ready within 250 ms");
        stop();
        return false;
    }
    Log::input().info("event tap installed");
    return true;
}

void X11EventTapSource::stop() {
    std::shared_ptr<Session> session;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, nullptr);
        thread = std::exchange(thread_, std::thread());
    }
    if (!session) return;
    session->requestStop();
    if (!thread.joinable()) return;
    // A handler that stops the tap runs on the tap thread: that thread ends by itself once the
    // handler returns, holding the session until then.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

bool X11EventTapSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return session_ && !session_->connectionLost;
}

std::string X11EventTapSource::diagnosticsSummary() const {
    std::lock_guard lock(diagnostics_->mutex);
    std::string states;
    for (const auto& state : diagnostics_->deliveredModifierStates) {
        if (!states.empty()) states += ", ";
        states += "\"" + state + "\"";
    }
    return fmt::format("modifierEvents={} states=[{}] mouseEvents={} interruptions={}",
                       diagnostics_->deliveredModifierEvents, states, diagnostics_->deliveredMouseEvents,
                       diagnostics_->interruptionEvents);
}

}  // namespace quorlane
