#pragma once

struct _XDisplay;

namespace quorlane::X11KeyboardGrab {

// Whether another client holds the keyboard now (a menu, a dialog's grab): keys sent now would go
// to it, and typed letters in a menu choose its items. Asked at the instant before keys go, by
// every path that sends the program's own keys (the paste keystroke, a take typed key by key).
bool heldByAnother(_XDisplay* display);

}  // namespace quorlane::X11KeyboardGrab
