#include "platform/x11/X11ErrorHandler.hpp"

#include <X11/Xlib.h>

#include <mutex>

#include "base/Log.hpp"

namespace quorlane {

namespace {

int logProtocolError(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    Log::app().debug("X error ignored: {} (code {}, request {}.{}, resource 0x{:x})", text,
                     static_cast<int>(error->error_code), static_cast<int>(error->request_code),
                     static_cast<int>(error->minor_code), error->resourceid);
    return 0;
}

// Returning hands over to the connection's exit handler: Xlib's default one still ends the
// process, a connection with its own (every connection of ours) closes down quietly instead, and
// its owner says so.
int logConnectionLoss(Display* display) {
    Log::app().debug("X connection to {} broken", DisplayString(display));
    return 0;
}

void setX11ErrorHandlers() {
    XSetErrorHandler(logProtocolError);
    XSetIOErrorHandler(logConnectionLoss);
}

}  // namespace

void installX11ErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        setX11ErrorHandlers();
    });
}

void installX11ErrorHandlerOverToolkit() { setX11ErrorHandlers(); }

}  // namespace quorlane
