#include "platform/permissions/X11Probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace quorlane::X11Probe {

namespace {

// Xlib reports protocol errors to one process-wide handler whose default ends the process. A
// probe's errors must only make it answer false: this handler swallows errors of the display
// the current thread is probing and passes every other error on to the handler it replaced.
thread_local Display* probingDisplay = nullptr;
thread_local bool probeFailed = false;
XErrorHandler previousHandler = nullptr;

int probeErrorHandler(Display* display, XErrorEvent* event) {
    if (display != nullptr && display == probingDisplay) {
        probeFailed = true;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, event) : 0;
}

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = XSetErrorHandler(probeErrorHandler); });
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A connection whose protocol errors are trapped while it lives.
class ProbeConnection {
public:
    ProbeConnection() {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return;
        installErrorHandler();
        display_.reset(XOpenDisplay(name));
        // A server that goes away mid-probe must not end the process (Xlib's default).
        if (display_) XSetIOErrorExitHandler(display_.get(), [](Display*, void*) {}, nullptr);
        probingDisplay = display_.get();
        probeFailed = false;
    }
    ~ProbeConnection() {
        display_.reset();
        probingDisplay = nullptr;
    }
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;

    Display* get() const { return display_.get(); }
    // Round-trips to the server and tells whether any request so far failed.
    bool failed() const {
        XSync(display_.get(), False);
        return probeFailed;
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
};

}  // namespace

bool inputExtensionsPresent() {
    ProbeConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return false;
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2;
    int minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
    int testEvent = 0;
    int testError = 0;
    int testMajor = 0;
    int testMinor = 0;
    if (!XTestQueryExtension(display, &testEvent, &testError, &testMajor, &testMinor)) return false;
    return !connection.failed();
}

bool rootWindowCaptures() {
    ProbeConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return false;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool captured = image != nullptr;
    if (image != nullptr) XDestroyImage(image);
    return captured && !connection.failed();
}

}  // namespace quorlane::X11Probe
