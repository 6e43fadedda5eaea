#pragma once

#include <span>
#include <string_view>

namespace quorlane {

// The terminal emulators that paste with Ctrl+Shift+V: in them Ctrl+V sends a control character.
namespace TerminalApplications {

// Lower-case names: desktop-entry ids, their last reverse-DNS part, or WM_CLASS parts.
std::span<const std::string_view> names();

// Whether an application is one of them, by its desktop-entry id (the bundle identifier) or either
// part of its window's WM_CLASS.
bool contains(std::string_view bundleID, std::string_view instanceName, std::string_view className);

// Whether an application pastes with Shift+Insert, and the PRIMARY selection where it reads one:
// terminals that paste only PRIMARY (xterm, urxvt: Ctrl+V types a control character there and
// Ctrl+Shift+V does nothing) and editors whose Ctrl+V means something else (gvim inserts the next
// character literally and pastes PRIMARY with Shift+Insert; emacs scrolls and yanks the clipboard
// with Shift+Insert). A first guess: a paste the application does not ask for is typed instead.
bool pastesPrimary(std::string_view bundleID, std::string_view instanceName, std::string_view className);

}  // namespace TerminalApplications

}  // namespace quorlane
