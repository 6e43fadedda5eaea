#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// Translation of X keys into the program's key vocabulary. X numbers keys by server keycode and
// names them with four-letter XKB key names ("AC01" is the key where US layouts put "a"); stored
// hotkeys use the positional virtual key codes of the key-code table. Translation is positional,
// so a hotkey keeps its physical key under any layout.
namespace X11KeyTable {

// Keys without a counterpart in the table keep a code of their own, 0x8000 plus the X keycode,
// so they still count as keys (an unrelated key pressed with the hotkey's modifiers).
inline constexpr std::uint16_t unmappedKeyBase = 0x8000;

// The key code for an XKB key name ("AC01", "SPCE", "LALT"); none for names the table lacks.
std::optional<KeyCode> keyCodeForKeyName(std::string_view xkbKeyName);

// The key code for an X keycode of the usual evdev keycode set (Linux input code + 8), for
// servers that offer no XKB key names; none for keycodes the table lacks.
std::optional<KeyCode> keyCodeForEvdevKeycode(unsigned xKeycode);

// What a key is when no table knows it.
constexpr KeyCode unmappedKeyCode(unsigned xKeycode) {
    return KeyCode{static_cast<std::uint16_t>(unmappedKeyBase | (xKeycode & 0xFF))};
}

// The modifier bits a key holds while it is down, from the keysym at its first level:
// Control_L/R are control, Alt_L/R and ISO_Level3_Shift (AltGr) option, Shift_L/R shift and
// Super_L/R command, each with its side. None for every other key, which is an ordinary key.
std::optional<Modifier> modifierForKeysym(unsigned long keysym);

}  // namespace X11KeyTable

}  // namespace quorlane
