#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorlane {

// The keyboard layout as typing sees it: for each key of the active group, its symbols by level
// and the modifier states that select each level; which keys carry Shift and the third level
// (AltGr); the modifiers locked now (Caps Lock, Num Lock); the key codes that carry nothing.
// Choosing how to type a character is a pure question on this snapshot.
struct TypingKeymap {
    struct LevelEntry {
        std::uint32_t mods = 0;  // real modifier mask of the key type's entry
        int level = 0;
    };
    struct Key {
        std::uint32_t keycode = 0;
        std::uint32_t typeMask = 0;            // the modifiers the key's type looks at
        std::vector<LevelEntry> entries;       // active entries only; a state no entry names is level 0
        std::vector<std::uint32_t> keysyms;    // by level, in the active group
        std::vector<std::vector<std::uint32_t>> groups;  // by group, then level: every group the key has
    };
    // How to type one symbol: hold the modifiers (Shift, the third-level key), tap the key.
    struct Stroke {
        std::uint32_t keycode = 0;
        bool shift = false;
        bool levelThree = false;

        bool operator==(const Stroke&) const = default;
    };

    std::vector<Key> keys;
    std::vector<std::uint32_t> spareKeycodes;  // no symbol in any group, highest first
    std::uint32_t shiftKeycode = 0;            // 0: none
    std::uint32_t shiftMask = 1;
    std::uint32_t levelThreeKeycode = 0;       // 0: the layout has no third-level key
    std::uint32_t levelThreeMask = 0;
    std::uint32_t lockedMods = 0;              // locked and latched modifiers of the keyboard now

    // The level a key gives while `mods` are down.
    static int levelOf(const Key& key, std::uint32_t mods);
    // The cheapest stroke that gives `keysym`, or the character `codePoint` when that is not 0
    // (any symbol that stands for it: "€" is EuroSign on one layout and U+20AC on another).
    // Keys off the keypad win (applications may read keypad keys as commands), then fewer
    // modifiers, then lower key codes.
    std::optional<Stroke> strokeFor(std::uint32_t keysym, char32_t codePoint = 0) const;
    // The key a shortcut's symbol is pressed on, either case of a letter alike: a key of the active
    // group, else the key that has it in the first group that does. Applications match Ctrl+S on a
    // Cyrillic group by the key's Latin symbol in another group, as for a person pressing it.
    // Base levels win, then lower key codes.
    std::optional<std::uint32_t> shortcutKeycodeFor(std::uint32_t keysym) const;
};

}  // namespace quorlane
