#include "platform/x11/X11KeyboardGrab.hpp"

#include <X11/Xlib.h>

namespace quorlane::X11KeyboardGrab {

// Asked by grabbing the keyboard for the window that has the focus and letting go at once: a grab
// for the focus window itself moves no focus, and the server refuses it while another client's
// grab is active. The focus window may still hear of the grab and its end (focus events of mode
// NotifyGrab and NotifyUngrab): a watcher of the focus drops those after asking. Without a window with the focus (none,
// or the pointer's root) nothing is asked, as a grab would send focus events.
bool heldByAnother(_XDisplay* display) {
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    const int status = XGrabKeyboard(display, focus, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace quorlane::X11KeyboardGrab
