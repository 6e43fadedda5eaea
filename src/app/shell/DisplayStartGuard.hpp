#pragma once

#include <QtGlobal>

namespace quorlane {

// Held while the QApplication is made. The program's own check has reached the X display by
// then, but the display can still go away before Qt connects (a server killed early, or one that
// takes a single connection); Qt's X11 platform then gives up with a fatal message and aborts.
// Held, the guard ends the process instead with one sentence and status 1.
class DisplayStartGuard {
public:
    DisplayStartGuard();
    ~DisplayStartGuard();
    DisplayStartGuard(const DisplayStartGuard&) = delete;
    DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;

private:
    QtMessageHandler previous_ = nullptr;
};

}  // namespace quorlane
