/*
 * Reads raw XInput2 events from an X connection of its own on one thread, turns them into
 * InputEvents through a RawInputTranslator and hands them to the current handler. start() opens a
 * Session, which selects the events and seeds the translator, and only then launches the thread.
 * Each round of the session's loop waits, drains the queue into a batch, measures the pointer if
 * needed, translates and delivers. The session's mutex guards the handler and the diagnostics' own
 * mutex the counters, while X calls stay on the loop thread as long as it runs. stop() detaches
 * the session, wakes the thread and sees that it is joined.
 */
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
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/Log.hpp"
#include "base/ThreadName.hpp"
#include "geometry/Size.hpp"
#include "platform/desktop/ScreenSaverBusWatch.hpp"
#include "platform/x11/RawInputTranslator.hpp"
#include "platform/x11/X11ErrorHandler.hpp"
#include "platform/x11/X11KeyTable.hpp"

// Xlib defines macros (None, Bool, Status, Success): include it after everything else.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>

namespace quorlane {

namespace {

using namespace std::chrono_literals;

// How long start() waits for the thread to report ready; its error message spells the figure out,
// so the two change together.
constexpr auto readinessTimeout = 250ms;
constexpr std::size_t maximumRecordedStates = 16;
// Bounds one batch under a flood of events, so deliveries keep flowing.
constexpr std::size_t maximumBatchSize = 4096;

// Fills the table in layers: a placeholder code for each keycode, then the key's position by XKB
// name or, without names, by evdev keycode. The modifier comes from the keysym instead, so it
// follows the user's remapping: keycode 66 named CAPS but mapped to Control_L gets code 0x39 and
// the left control modifier.
RawInputTranslator::KeyTable readKeyTable(Display* display) {
    RawInputTranslator::KeyTable table{};
    for (unsigned keycode = 0; keycode < table.size(); ++keycode)
        table[keycode].code = X11KeyTable::unmappedKeyCode(keycode);

    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    XkbDescPtr description = XkbGetMap(display, 0, XkbUseCoreKbd);
    // The names are fetched into the description, so it is tested first; a failure anywhere in
    // this chain selects the evdev fallback.
    const bool haveNames = description != nullptr &&
                           XkbGetNames(display, XkbKeyNamesMask, description) == Success &&
                           description->names != nullptr && description->names->keys != nullptr;
    // The clamp to 0..255 fits the protocol's 8-bit keycodes and keeps the cast to unsigned char
    // below from wrapping.
    for (int keycode = std::max(minKeycode, 0); keycode <= std::min(maxKeycode, 255); ++keycode) {
        std::optional<KeyCode> code;
        if (haveNames)
            code = X11KeyTable::keyCodeForKeyName(
                std::string_view(description->names->keys[keycode].name, XkbKeyNameLength));
        else
            code = X11KeyTable::keyCodeForEvdevKeycode(static_cast<unsigned>(keycode));
        auto& info = table[static_cast<std::size_t>(keycode)];
        if (code) info.code = *code;
        // Group 0, level 0 is the symbol the key gives unshifted in the first layout.
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<unsigned char>(keycode), 0, 0);
        info.modifier = X11KeyTable::modifierForKeysym(keysym);
    }
    if (description) XkbFreeKeyboard(description, 0, True);
    return table;
}

// The server answers with one bit per keycode, lowest bit first: keycode 50 is bit 2 of byte 6.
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
    // How a device's first two valuators move the pointer.
    struct DeviceAxes {
        bool absolute = false;
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
    };

    // Null once run() has closed a broken connection, which keeps the destructor from closing it
    // twice.
    Display* display = nullptr;
    int xiOpcode = 0;
    int screenSaverEventBase = -1;
    Window root = 0;
    // An eventfd that requestStop() writes to so that poll() returns. It is never read back, since
    // a single stop ends the loop.
    int wakeFd = -1;
    RawInputTranslator translator;
    std::shared_ptr<Diagnostics> diagnostics;
    std::atomic<bool> stopRequested{false};
    // Set by Xlib's exit handler from within an X call, and read from other threads by start() and
    // isRunning().
    std::atomic<bool> connectionLost{false};
    // The screen saver's state as the X server and the session bus report it.
    bool serverSaverActive = false;
    std::unique_ptr<ScreenSaverBusWatch> busSaver;
    std::unordered_map<int, DeviceAxes> deviceAxes;
    Size rootSize;

    std::mutex mutex;  // guards handler and ready
    std::condition_variable readyChanged;
    bool ready = false;
    // Held by shared pointer so that deliver() can call its own copy without the mutex while
    // another thread replaces or drops this one.
    std::shared_ptr<const Handler> handler;

    Session(EventKinds kinds, std::shared_ptr<Diagnostics> diagnostics)
        : translator(kinds), diagnostics(std::move(diagnostics)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Also cleans up after an open() that failed halfway, hence the tests. The thread holds a
    // reference to the session, so this cannot run while the loop does.
    ~Session() {
        busSaver.reset();
        if (display) XCloseDisplay(display);
        if (wakeFd >= 0) close(wakeFd);
    }

    // Returns a fully seeded session or a message for the log; on failure the dropped pointer
    // releases whatever was acquired. It runs before the thread exists, so the fields need no lock
    // here.
    [[nodiscard]]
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
        // With this handler set, a call on a broken connection returns instead of ending the
        // process, so the code must look at connectionLost after X calls. The raw pointer stays
        // valid because the display is closed no later than the session's destruction.
        XSetIOErrorExitHandler(
            display, [](Display*, void* data) { static_cast<Session*>(data)->connectionLost = true; }, session.get());

        int event = 0;
        int error = 0;
        // In and out: the version asked for goes in, the one the server agrees to comes back. An
        // answer of 2.0 is refused by the last condition.
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &session->xiOpcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
            return std::unexpected(fmt::format("XInput 2.2 is not available on \"{}\"", displayName));

        session->root = DefaultRootWindow(display);
        unsigned char deviceBits[XIMaskLen(XI_LASTEVENT)] = {};
        // Modifier changes are worked out from key presses and releases, so subscribing to flags
        // alone needs the key events too.
        if (kinds.intersects(EventKinds::flags | EventKinds::keys)) {
            XISetMask(deviceBits, XI_RawKeyPress);
            XISetMask(deviceBits, XI_RawKeyRelease);
        }
        // Motion is followed even without mouse subscribers: clicks and modifier changes carry
        // the pointer's position too.
        XISetMask(deviceBits, XI_RawMotion);
        if (kinds.contains(EventKinds::clicks)) XISetMask(deviceBits, XI_RawButtonPress);
        // A separate mask because the protocol accepts hierarchy events only for XIAllDevices,
        // while the raw events are wanted from the master devices.
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask masks[] = {
            {XIAllMasterDevices, sizeof deviceBits, deviceBits},
            {XIAllDevices, sizeof hierarchyBits, hierarchyBits},
        };
        XISelectEvents(display, session->root, masks, 2);

        // A locked screen is what the screen saver says, here and on the session bus.
        int saverError = 0;
        if (XScreenSaverQueryExtension(display, &session->screenSaverEventBase, &saverError)) {
            // Selected before the state is queried, so a change between the two arrives as an
            // event rather than being missed.
            XScreenSaverSelectInput(display, session->root, ScreenSaverNotifyMask);
            if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
                if (XScreenSaverQueryInfo(display, session->root, info))
                    session->serverSaverActive = info->state == ScreenSaverOn;
                XFree(info);
            }
        } else {
            session->screenSaverEventBase = -1;
        }
        session->busSaver = ScreenSaverBusWatch::openSession();

        XWindowAttributes rootAttributes{};
        if (XGetWindowAttributes(display, session->root, &rootAttributes))
            session->rootSize = Size{double(rootAttributes.width), double(rootAttributes.height)};
        // The events were selected before these readings, so a key press or motion that happens
        // meanwhile is queued for the loop rather than lost.
        session->translator.setBounds(Rect{{0, 0}, session->rootSize});
        session->translator.setKeyTable(readKeyTable(display));
        session->translator.seedPressedKeys(readPressedKeys(display));
        session->translator.setPointer(session->pointerPosition());
        // The round trip brings out a connection that broke during the setup before the flag is
        // tested; False keeps the events already queued.
        XSync(display, False);
        if (session->connectionLost) return std::unexpected(fmt::format("X display \"{}\" went away", displayName));

        session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (session->wakeFd < 0) return std::unexpected("cannot create a wake-up descriptor");
        return session;
    }

    // Takes effect with the next deliver(); a delivery under way finishes with the handler it
    // picked up.
    void setHandler(Handler newHandler) {
        auto shared = std::make_shared<const Handler>(std::move(newHandler));
        std::lock_guard lock(mutex);
        handler = std::move(shared);
    }

    // The flag is set before the write: a loop about to poll finds the descriptor readable,
    // returns at once and sees the flag. Dropping the handler keeps later deliveries from reaching
    // it.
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

    bool screenLocked() const { return serverSaverActive || (busSaver && busSaver->isActive()); }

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

    // Read once per device: whether its pointer axes are absolute, and their ranges.
    const DeviceAxes& axesOf(int device) {
        // References into the map survive later insertions and end only with the clear() after a
        // hierarchy change. A device that cannot be queried is stored with the defaults, as
        // relative.
        if (const auto found = deviceAxes.find(device); found != deviceAxes.end()) return found->second;
        DeviceAxes axes;
        int count = 0;
        if (XIDeviceInfo* info = XIQueryDevice(display, device, &count)) {
            for (int c = 0; count > 0 && c < info->num_classes; ++c) {
                if (info->classes[c]->type != XIValuatorClass) continue;
                const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(info->classes[c]);
                if (valuator->number == 0) {
                    // The mode of the first axis decides for both.
                    axes.absolute = valuator->mode == XIModeAbsolute;
                    axes.minX = valuator->min;
                    axes.maxX = valuator->max;
                } else if (valuator->number == 1) {
                    axes.minY = valuator->min;
                    axes.maxY = valuator->max;
                }
            }
            XIFreeDeviceInfo(info);
        }
        return deviceAxes.emplace(device, axes).first->second;
    }

    // A motion of the pointer axes; none for motion of other axes only (smooth scrolling).
    std::optional<RawInput> motionOf(const XIRawEvent& raw) {
        // The values are packed: only axes set in the mask have one. With axes 1 and 3 set, axis 1
        // takes values[0] and the loop ends; with axis 3 alone, neither pointer axis is filled and
        // there is no motion.
        const XIValuatorState& state = raw.valuators;
        std::optional<double> values[2];
        int index = 0;
        for (int axis = 0; axis < state.mask_len * 8; ++axis) {
            if (!XIMaskIsSet(state.mask, axis)) continue;
            if (axis < 2) values[axis] = state.values[index];
            ++index;
            if (axis >= 1) break;
        }
        if (!values[0] && !values[1]) return std::nullopt;
        // The source is the physical device behind the master, and the axis ranges are its own.
        const DeviceAxes& axes = axesOf(raw.sourceid);
        if (!axes.absolute) return RawInput::relativeMotion(values[0].value_or(0), values[1].value_or(0));
        // Absolute devices span the whole root window.
        const Point now = translator.pointer();
        // For example, 1000 on an axis of 0 to 4000 across a root 1920 wide gives 480. An empty
        // range would divide by zero, so the value then passes unchanged.
        const auto scale = [](double value, double minimum, double maximum, double extent) {
            return maximum > minimum ? (value - minimum) / (maximum - minimum) * extent : value;
        };
        return RawInput::absoluteMotion(values[0] ? scale(*values[0], axes.minX, axes.maxX, rootSize.width) : now.x,
                                        values[1] ? scale(*values[1], axes.minY, axes.maxY, rootSize.height) : now.y);
    }

    struct Drained {
        bool hierarchyChanged = false;
        bool mappingChanged = false;
    };

    // Takes one event off the queue into the batch.
    void take(std::vector<RawInput>& batch, Drained& drained) {
        // Callers check that an event is queued first, as XNextEvent blocks on an empty queue.
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            // Renews Xlib's cached mapping, from which readKeyTable() gets its keysyms.
            XRefreshKeyboardMapping(&event.xmapping);
            drained.mappingChanged = true;
            return;
        }
        if (screenSaverEventBase >= 0 && event.type == screenSaverEventBase + ScreenSaverNotify) {
            const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
            // Any state other than on, such as off or disabled, counts as inactive.
            const bool active = notify.state == ScreenSaverOn;
            if (active != serverSaverActive)
                Log::input().info(active ? "screen saver active; keys withheld"
                                         : "screen saver ended; keys delivered again");
            serverSaverActive = active;
            return;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode) return;
        // The payload has to be fetched separately and released again, so the cases below leave
        // with break, never with return.
        if (!XGetEventData(display, cookie)) return;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // The keycode for key events, the button number for button presses.
        const auto detail = static_cast<unsigned>(raw->detail);
        switch (cookie->evtype) {
            case XI_RawKeyPress: batch.push_back({RawInput::Type::keyPress, detail}); break;
            case XI_RawKeyRelease: batch.push_back({RawInput::Type::keyRelease, detail}); break;
            case XI_RawButtonPress: batch.push_back({RawInput::Type::buttonPress, detail}); break;
            case XI_RawMotion:
                if (auto motion = motionOf(*raw)) batch.push_back(*motion);
                break;
            case XI_HierarchyChanged: drained.hierarchyChanged = true; break;
            default: break;
        }
        XFreeEventData(display, cookie);
    }

    // The thread's body. It ends on a stop, a failed poll or a lost connection, and closes the
    // display itself only in the case of a loss; otherwise the session's destructor does.
    void run() {
        setCurrentThreadName("q.eventtap");
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        readyChanged.notify_all();

        std::vector<RawInput> batch;
        std::vector<InputEvent> events;
        bool wasLocked = screenLocked();
        while (!stopRequested) {
            // Xlib may already hold events it read from the socket earlier, for which poll() would
            // not wake, so its queue is asked first.
            if (XPending(display) == 0 && !connectionLost) {
                // poll() skips a negative descriptor, so the array keeps its three entries without
                // a session bus.
                pollfd fds[] = {{ConnectionNumber(display), POLLIN, 0},
                                {wakeFd, POLLIN, 0},
                                {busSaver ? busSaver->fd() : -1, busSaver ? busSaver->events() : short(0), 0}};
                const int timeout = busSaver ? busSaver->timeoutMilliseconds() : -1;
                // A signal is no failure: the round goes on and simply finds what is there.
                if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
                if (stopRequested) break;
            }
            // Once the bus watch reports failure it is dropped, and the lock state rests on the X
            // server's screen saver alone.
            if (busSaver && !busSaver->process()) busSaver.reset();
            batch.clear();
            events.clear();
            Drained drained;
            while (!connectionLost && batch.size() < maximumBatchSize && XPending(display) > 0) take(batch, drained);
            if (connectionLost) {
                Log::input().error("event tap lost its X connection");
                // Xlib leaves a broken connection locked by the thread that found the break:
                // only this thread can still close it.
                XCloseDisplay(display);
                display = nullptr;
                // The handler learns of the loss as an interruption. The session stays in place,
                // reported as not running, until the next start() or stop() clears it away.
                events.push_back(InputEvent::inputInterrupted());
                deliver(events, 0);
                break;
            }
            if (drained.mappingChanged) translator.setKeyTable(readKeyTable(display));
            // A device plugged in later can be given the id of one that was removed, so cached
            // axes cannot be kept.
            if (drained.hierarchyChanged) deviceAxes.clear();

            const bool locked = screenLocked();
            std::optional<Point> measured;
            if (drained.hierarchyChanged || translator.needsPointer(batch, locked)) {
                // An event carries the serial of the last request the server had handled when it
                // was sent: those older than the query left the server before the reading and
                // belong to this batch. Later ones, even if read with the reply, wait for the next.
                const unsigned long querySerial = NextRequest(display);
                measured = pointerPosition();
                XEvent next;
                while (!connectionLost && XEventsQueued(display, QueuedAfterReading) > 0) {
                    XPeekEvent(display, &next);
                    // If the query had serial 120, an event with serial 119 joins this batch and
                    // one with 120 stays queued, which is why it is only peeked at.
                    if (next.xany.serial >= querySerial) break;
                    take(batch, drained);
                }
            }
            if (drained.hierarchyChanged) {
                Log::input().info("input devices changed; input interrupted");
                // The batch goes first so that its events precede the interruption, which then
                // starts over from the keys the server reports as held.
                translator.translate(batch, measured, locked, events);
                translator.interrupt(readPressedKeys(display), translator.pointer(), events);
            } else if (!batch.empty() || locked != wasLocked) {
                // A lock change calls the translator even with an empty batch, so that it learns
                // of the new state.
                translator.translate(batch, measured, locked, events);
            }
            wasLocked = locked;
            if (connectionLost) continue;  // reported at the top of the next round
            // Counts raw motions, not the coalesced events: five motions merged into one
            // mouseMoved add five.
            std::uint64_t motions = 0;
            for (const auto& raw : batch)
                if (raw.type == RawInput::Type::motion) ++motions;
            deliver(events, motions);
        }
        // Reached when the loop ended before it could report a loss; closing is still up to this
        // thread.
        if (connectionLost && display) {
            XCloseDisplay(display);
            display = nullptr;
        }
    }

    // Updates the counters, then calls the handler with no lock held, so the handler may itself
    // call start(), stop() or diagnosticsSummary(). Motions are counted even when they produced no
    // event.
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
                // Only neighbouring repeats are merged: the states A, A, B, A are recorded as A,
                // B, A, though all four are counted.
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
            // Tested before each event, so a handler that stops the tap does not get the rest of
            // the batch.
            if (stopRequested) return;
            // An exception leaving the thread would end the process; caught here, it costs one
            // event and the next is still delivered.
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

// On a live tap this only replaces the handler and returns true.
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

    // Opened without the mutex, because the round trips to the server would otherwise hold up
    // stop() and isRunning(). Two starts can therefore both get here; the check below settles
    // which one keeps its session.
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
        // The captured pointer keeps the session alive for the loop. Session and thread are set
        // under one lock, so stop() takes both or neither.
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

// Taking both members out under the lock lets just one of several concurrent calls do the work;
// the others find no session and return at once.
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
    // A handler that stops the tap runs on the tap thread, which cannot join itself: it ends once
    // the handler returns (holding the session until then), and pooled work of the source joins it.
    if (thread.get_id() == std::this_thread::get_id()) {
        // A std::thread can only be moved; the shared pointer makes the lambda copyable.
        auto ending = std::make_shared<std::thread>(std::move(thread));
        joins_.postBlocking([ending] { ending->join(); }, "q.tap-join");
        return;
    }
    thread.join();
}

bool X11EventTapSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return session_ && !session_->connectionLost;
}

// The counters belong to the source, not to a session, so they add up across restarts.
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
