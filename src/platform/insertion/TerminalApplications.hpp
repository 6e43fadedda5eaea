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
// clipboard).
bool pastesPrimary(std::string_view bundleID, std::string_view instanceName, std::string_view className);

// Whether an application is vim in a window of its own (gvim): its Ctrl+V inserts the next typed
// character literally (so "021" became one control character) and its Shift+Insert without a
// mapping inserts "<S-Insert>"; Ctrl+R Ctrl+O + inserts the CLIPBOARD literally, in insert mode
// and on the command line alike.
bool isVim(std::string_view bundleID, std::string_view instanceName, std::string_view className);

// Whether typed keys go in as the text they type: false in a terminal (Return runs the line,
// other keys are commands) and in vim (outside insert mode every key is a command).
bool takesTypedKeysAsText(std::string_view bundleID, std::string_view instanceName, std::string_view className);

}  // namespace TerminalApplications

}  // namespace quorlane
