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
// Ctrl+Shift+V does nothing) and emacs (Ctrl+V scrolls, moving the point; Shift+Insert yanks the
// clipboard). A first guess: a paste the application does not ask for is typed instead, as in
// gvim, whose Ctrl+V inserts the next character (the first one typed) literally and whose
// Shift+Insert without a mapping inserts "<S-Insert>".
bool pastesPrimary(std::string_view bundleID, std::string_view instanceName, std::string_view className);

}  // namespace TerminalApplications

}  // namespace quorlane
