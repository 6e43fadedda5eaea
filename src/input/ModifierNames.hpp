#pragma once

#include <string>

#include "input/Modifier.hpp"

namespace quorlane {

// Modifier sets as people on this desktop read them: "Alt+Super", "Ctrl+Alt", "Right Alt+Super".
// The glyph form (Modifier::description) stays for logs, parsing and the configuration file.
namespace ModifierNames {

// The key names in printing order (Ctrl, Alt, Shift, Super, Fn), a side before a sided key,
// joined by "+"; "none" when no recognised key is in the set.
std::string text(Modifier modifiers);

// The name of one kind without a side: "Ctrl", "Alt", "Shift", "Super", "Fn"; empty otherwise.
std::string keyName(Modifier kind);

}  // namespace ModifierNames

}  // namespace quorlane
