#pragma once

class QApplication;

namespace quorlane::test {

// The one QApplication of the application-layer tests, made on first use (or the one that already
// exists). Outside the private desktop it runs on Qt's offscreen platform, so menus and sockets can
// be tested without a display.
QApplication& qtApplication();

}  // namespace quorlane::test
