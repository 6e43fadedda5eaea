#include "platform/x11/X11KeyboardGrab.hpp"

#include <X11/Xlib.h>

namespace quorlane::X11KeyboardGrab {

// Asked by grabbing the keyboard for the window that has the focus and letting go at once: a grab
// for the focus window itself moves no focus (no FocusIn or FocusOut goes to anybody), and the
// server refuses it while another client's grab is active. Without a window with the focus (none,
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
