#pragma once

namespace quorlane {

// Makes Xlib safe for a long-running process, once per process: thread support, and an error
// handler that logs protocol errors and carries on. Xlib's default handler ends the process on
// any error, and errors are routine for a program that works with other programs' windows and
// devices: a window or a device may vanish between two requests. A connection that breaks is
// logged; it ends the process only where no exit handler of its own was set for it.
void installX11ErrorHandler();

// The handlers are process-wide, and a toolkit that opens its own Xlib display (Qt does) puts its
// own in their place, one that ends the process from whichever thread meets a broken connection.
// Called once the toolkit is up, this puts ours back; the toolkit still learns of its own
// connection's loss through XCB.
void installX11ErrorHandlerOverToolkit();

}  // namespace quorlane
