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

// Whether an application is a terminal that pastes only the PRIMARY selection, with Shift+Insert
// (xterm, urxvt): in them Ctrl+V types a control character and Ctrl+Shift+V does nothing.
bool pastesPrimary(std::string_view bundleID, std::string_view instanceName, std::string_view className);

}  // namespace TerminalApplications

}  // namespace quorlane
