/*
 * Tracks the window that the X root names as active, telling a handler of it at the start and
 * again when its description changes, and asks the window manager to activate a given process's
 * window. Watching runs on a thread with its own connection, both kept in a Session that the
 * object and the thread share. start() completes the Session before the thread begins, and stop()
 * wakes the thread and joins it. Activation and the reachability test instead open a connection
 * for a single call and close it before returning.
 */
#include "platform/x11/X11ActiveWindowWatcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/Log.hpp"
#include "base/Text.hpp"
#include "base/ThreadName.hpp"
#include "platform/x11/X11ErrorHandler.hpp"

// Xlib's macros (None, Bool, Status) clash with other headers: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorlane {

namespace {

std::string resolvedDisplayName(const std::string& name) {
    if (!name.empty()) return name;
    const char* fromEnvironment = std::getenv("DISPLAY");
    // A null from getenv becomes an empty string, which openDisplay takes as no display.
    return fromEnvironment ? fromEnvironment : "";
}

Display* openDisplay(const std::string& name) {
    const std::string display = resolvedDisplayName(name);
    if (display.empty()) return nullptr;
    // Needed before any request: Xlib's default handler ends the process on a protocol error, such
    // as BadWindow for a window that closed between two calls.
    installX11ErrorHandler();
    Display* opened = XOpenDisplay(display.c_str());
    // A server that goes away mid-call leaves this connection dead instead of ending the process.
    if (opened) XSetIOErrorExitHandler(opened, [](Display*, void*) {}, nullptr);
    return opened;
}

// Empty when the property is absent, unreadable or of another type. Xlib delivers format 32 items
// as C longs, eight bytes each on 64-bit Linux, so reading them as 32-bit integers would split
// every value.
std::vector<unsigned long> longProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32 && actualType == type) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        // Xlib can return a buffer even when the type did not match, so it is freed outside the
        // check.
        XFree(data);
    }
    return items;
}

ActiveWindowInfo describe(Display* display, Window root) {
    ActiveWindowInfo info;
    const auto active = longProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    // The property may exist and hold 0 while no window is active; both cases give the default
    // description.
    if (active.empty() || active.front() == 0) return info;
    info.window = active.front();
    const auto pid = longProperty(display, info.window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL);
    // The bound keeps the cast positive: 0x80000000 would turn negative, so such a value leaves
    // processID at its default.
    if (!pid.empty() && pid.front() > 0 && pid.front() <= 0x7fffffff)
        info.processID = static_cast<std::int32_t>(pid.front());
    XClassHint hint{};
    if (XGetClassHint(display, info.window, &hint)) {
        if (hint.res_name) info.instanceName = Text::sanitizeUtf8(hint.res_name);
        if (hint.res_class) info.className = Text::sanitizeUtf8(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return info;
}

}  // namespace

// connectionLost can be a plain bool because Xlib sets it from within a call on the thread using
// the connection; stopRequested is atomic because stop() sets it from another thread.
struct X11ActiveWindowWatcher::Session {
    Display* display = nullptr;
    Window root = 0;
    Atom activeAtom = 0;
    int wakeFd = -1;
    std::atomic<bool> stopRequested{false};
    bool connectionLost = false;
    Handler handler;

    ~Session() {
        if (display) XCloseDisplay(display);
        if (wakeFd >= 0) close(wakeFd);
    }

    void run() {
        setCurrentThreadName("q.frontmost");
        ActiveWindowInfo last = describe(display, root);
        // The handler runs on this thread and gets the first description even if no window is
        // active.
        handler(last);
        while (!stopRequested) {
            // Waiting for a reply inside describe() can move events from the socket into Xlib's
            // queue. poll would not see those and could sleep on them, so the queue is checked
            // first.
            if (XPending(display) == 0 && !connectionLost) {
                pollfd fds[] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
                if (stopRequested) break;
            }
            bool changed = false;
            // Drains the whole queue, so a burst of five changes costs one describe(). XPending
            // itself can find the connection broken, hence the test on each pass.
            while (!connectionLost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == activeAtom) changed = true;
            }
            if (connectionLost) {
                Log::app().error("frontmost application tracking lost its X connection");
                // Xlib leaves a broken connection locked by the thread that found the break: only
                // this thread can still close it.
                XCloseDisplay(display);
                display = nullptr;
                break;
            }
            if (!changed) continue;
            ActiveWindowInfo now = describe(display, root);
            if (now == last) continue;
            last = now;
            handler(last);
        }
    }
};

X11ActiveWindowWatcher::X11ActiveWindowWatcher(std::string displayName) : displayName_(std::move(displayName)) {}

X11ActiveWindowWatcher::~X11ActiveWindowWatcher() { stop(); }

// While a session exists, a second call returns true and its handler is dropped. On failure
// session_ stays empty, so a later call can try again.
bool X11ActiveWindowWatcher::start(Handler handler) {
    std::lock_guard lock(mutex_);
    if (session_) return true;
    auto session = std::make_shared<Session>();
    session->display = openDisplay(displayName_);
    if (!session->display) {
        Log::app().error("frontmost application tracking: no X display");
        return false;
    }
    // Replaces the handler set by openDisplay. The raw pointer stays valid because the thread's
    // lambda shares ownership of the session.
    XSetIOErrorExitHandler(
        session->display, [](Display*, void* data) { static_cast<Session*>(data)->connectionLost = true; },
        session.get());
    session->root = DefaultRootWindow(session->display);
    session->activeAtom = XInternAtom(session->display, "_NET_ACTIVE_WINDOW", False);
    // Selected before the thread's first describe(), so a change during that read is queued, not
    // missed.
    XSelectInput(session->display, session->root, PropertyChangeMask);
    XSync(session->display, False);
    session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->wakeFd < 0) return false;
    session->handler = std::move(handler);
    session_ = session;
    thread_ = std::thread([session] { session->run(); });
    return true;
}

// Must not be called from the handler, since the thread would then join itself. The members are
// moved out under the lock but joined outside it, and a repeated call finds no session and
// returns.
void X11ActiveWindowWatcher::stop() {
    std::shared_ptr<Session> session;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
        thread = std::move(thread_);
    }
    if (!session) return;
    session->stopRequested = true;
    const std::uint64_t one = 1;
    // Ends a poll that has no timeout. Nothing reads the eventfd, so it stays readable and also
    // wakes a thread that reaches poll only after this write.
    [[maybe_unused]] const auto written = write(session->wakeFd, &one, sizeof one);
    if (thread.joinable()) thread.join();
}

namespace {

// Bottom to top: the last match is the topmost window of the process. With `only`, that window
// alone, while it is managed and still the process's.
Window managedWindowOf(Display* display, std::int32_t processID, unsigned long only) {
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto stacking =
        longProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW);
    Window target = 0;
    // With windows A, B, C from the bottom up, owned by processes 7, 9, 7, a search for 7 ends
    // with C.
    for (const unsigned long window : stacking) {
        if (only != 0 && window != only) continue;
        const auto pid = longProperty(display, window, pidAtom, XA_CARDINAL);
        if (!pid.empty() && pid.front() == static_cast<unsigned long>(processID)) target = window;
    }
    return target;
}

// True means that the request was sent; the window manager may still decline it.
bool requestActivation(Display* display, Window target) {
    if (target != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // the request comes from a pager, not from the window's owner
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with these masks because the window manager listens there for such
        // requests.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display, False);
    }
    return target != 0;
}

}  // namespace

bool X11ActiveWindowWatcher::activateProcess(std::int32_t processID, const std::string& displayName) {
    Display* display = openDisplay(displayName);
    if (!display) return false;
    const bool asked = requestActivation(display, managedWindowOf(display, processID, 0));
    XCloseDisplay(display);
    return asked;
}

bool X11ActiveWindowWatcher::activateWindow(unsigned long window, std::int32_t processID, const std::string& displayName) {
    // managedWindowOf reads 0 as no restriction, so without this check any window of the process
    // could be activated.
    if (window == 0) return false;
    Display* display = openDisplay(displayName);
    if (!display) return false;
    const bool asked = requestActivation(display, managedWindowOf(display, processID, window));
    XCloseDisplay(display);
    return asked;
}

bool X11ActiveWindowWatcher::displayReachable(const std::string& displayName) {
    Display* display = openDisplay(displayName);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace quorlane
