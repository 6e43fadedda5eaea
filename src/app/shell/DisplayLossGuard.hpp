#pragma once

namespace quorlane {

// Ends the process cleanly when the X server goes away while the event loop runs. Qt's X11
// platform answers a broken display with exit(1) from the main thread while the application's own
// threads (the event tap, the frontmost-window watcher, the shared pool) still run; static
// destructors would then pull their loggers, pools and default values from under them. Armed, the
// guard ends the process before that exit, with one log line and status 1. Files are only ever
// replaced atomically, so nothing on disk is left half written.
namespace DisplayLossGuard {

// After the QApplication exists, right before its event loop runs.
void arm();
// Once the event loop has returned: a normal quit runs the usual shutdown.
void disarm();

}  // namespace DisplayLossGuard

}  // namespace quorlane
