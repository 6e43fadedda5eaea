#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorlane::QuitNotice {

// What quitting loses is said in a window of the program's own: the tray is going and a desktop
// notification may go nowhere. The window stays until the person closes it or `longest` has
// passed, so a quit (a logout, a signal) is never held for good; the event loop runs meanwhile.
inline constexpr std::chrono::seconds longest{20};

// Main thread. Returns when the window is closed, `longest` has passed or `settled` (looked at
// every tenth of a second) answers true; at once without a QApplication. `objectName` lets a test
// find the window.
void show(const std::string& title, const std::string& body, const char* objectName,
          const std::function<bool()>& settled = {});

}  // namespace quorlane::QuitNotice
