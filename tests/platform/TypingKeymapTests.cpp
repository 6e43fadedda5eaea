#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/TypingKeymap.hpp"

namespace quorlane {
namespace platform_TypingKeymapTests {

constexpr std::uint32_t shift = 1;  // ShiftMask
constexpr std::uint32_t lock = 2;   // LockMask
constexpr std::uint32_t mod2 = 16;  // Num Lock
constexpr std::uint32_t mod5 = 128; // the third level

using Stroke = TypingKeymap::Stroke;

// A few keys of the German layout as the server describes them, with its key types.
TypingKeymap germanLayout() {
    const std::vector<TypingKeymap::LevelEntry> semialphabetic{
        {shift, 1}, {lock, 1}, {mod5, 2}, {shift | mod5, 3}, {lock | mod5, 2}, {shift | lock | mod5, 3}};
    const std::vector<TypingKeymap::LevelEntry> fourLevel{{shift, 1}, {mod5, 2}, {shift | mod5, 3}};
    TypingKeymap keymap;
    keymap.keys = {
        {16, shift | mod5, fourLevel, {XKB_KEY_7, XKB_KEY_slash, XKB_KEY_braceleft, XKB_KEY_seveneighths}},
        {24, shift | lock | mod5, semialphabetic, {XKB_KEY_q, XKB_KEY_Q, XKB_KEY_at, XKB_KEY_Greek_OMEGA}},
        {26, shift | lock | mod5, semialphabetic, {XKB_KEY_e, XKB_KEY_E, XKB_KEY_EuroSign, XKB_KEY_EuroSign}},
        {35, shift | mod5, fourLevel, {XKB_KEY_plus, XKB_KEY_asterisk, 0x1000000 | 0x2192, XKB_KEY_macron}},
        {50, 0, {}, {XKB_KEY_Shift_L}},
        // The keypad's "*" needs no modifier but loses to a main key that needs Shift.
        {63, mod2, {{mod2, 1}}, {XKB_KEY_KP_Multiply, XKB_KEY_KP_Multiply}},
        {92, 0, {}, {XKB_KEY_ISO_Level3_Shift}},
    };
    keymap.shiftKeycode = 50;
    keymap.levelThreeKeycode = 92;
    keymap.levelThreeMask = mod5;
    return keymap;
}

TEST(TypingKeymap, ChoosesTheKeyAndTheModifiersThatGiveACharacter) {
    struct Row {
        const char* what;
        char32_t character;
        std::uint32_t locked;
        std::optional<Stroke> expected;
    };
    const std::vector<Row> rows{
        {"plain", U'q', 0, Stroke{24, false, false}},
        {"Shift", U'Q', 0, Stroke{24, true, false}},
        {"AltGr", U'@', 0, Stroke{24, false, true}},
        {"Shift and AltGr", U'Ω', 0, Stroke{24, true, true}},
        {"AltGr on a digit key", U'{', 0, Stroke{16, false, true}},
        {"Shift on a digit key", U'/', 0, Stroke{16, true, false}},
        {"a legacy symbol found by its character", U'€', 0, Stroke{26, false, true}},
        {"a Unicode symbol found by its character", U'→', 0, Stroke{35, false, true}},
        {"Caps Lock gives the capital without Shift", U'Q', lock, Stroke{24, false, false}},
        {"Caps Lock: the small letter needs Shift", U'q', lock, Stroke{24, true, false}},
        {"Caps Lock leaves AltGr alone", U'@', lock, Stroke{24, false, true}},
        {"a main key before the keypad", U'*', mod2, Stroke{35, true, false}},
        {"not on the layout", U'ж', 0, std::nullopt},
    };
    const TypingKeymap keymap = germanLayout();
    for (const auto& row : rows) {
        TypingKeymap locked = keymap;
        locked.lockedMods = row.locked;
        EXPECT_EQ(locked.strokeFor(xkb_utf32_to_keysym(row.character), row.character), row.expected) << row.what;
    }

    // Without a third-level key (or without Shift) those levels are out of reach.
    TypingKeymap plain = keymap;
    plain.levelThreeKeycode = 0;
    EXPECT_EQ(plain.strokeFor(XKB_KEY_at, U'@'), std::nullopt);
    plain.shiftKeycode = 0;
    EXPECT_EQ(plain.strokeFor(XKB_KEY_Q, U'Q'), std::nullopt);
}

// Three keys of a two-group keyboard (US and German, or US and Russian) with `active` as the
// active group.
TypingKeymap twoGroups(std::vector<std::vector<std::uint32_t>> y, std::vector<std::vector<std::uint32_t>> s,
                       std::vector<std::vector<std::uint32_t>> z, std::size_t active) {
    TypingKeymap keymap;
    for (auto [keycode, groups] : {std::pair{29u, y}, std::pair{39u, s}, std::pair{52u, z}})
        keymap.keys.push_back({keycode, shift, {{shift, 1}}, groups.at(active), groups});
    return keymap;
}

TEST(TypingKeymap, FindsAShortcutsKeyInTheActiveGroupThenInTheFirstGroupThatHasIt) {
    const auto usGerman = [](std::size_t active) {
        return twoGroups({{XKB_KEY_y, XKB_KEY_Y}, {XKB_KEY_z, XKB_KEY_Z}}, {{XKB_KEY_s, XKB_KEY_S}, {XKB_KEY_s, XKB_KEY_S}},
                         {{XKB_KEY_z, XKB_KEY_Z}, {XKB_KEY_y, XKB_KEY_Y}}, active);
    };
    const auto usRussian = [](std::size_t active) {
        return twoGroups({{XKB_KEY_y, XKB_KEY_Y}, {XKB_KEY_Cyrillic_en, XKB_KEY_Cyrillic_EN}},
                         {{XKB_KEY_s, XKB_KEY_S}, {XKB_KEY_Cyrillic_yeru, XKB_KEY_Cyrillic_YERU}},
                         {{XKB_KEY_z, XKB_KEY_Z}, {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_YA}}, active);
    };
    struct Row {
        const char* what;
        TypingKeymap keymap;
        std::uint32_t keysym;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Row> rows{
        {"the active group's key", usGerman(1), XKB_KEY_z, 29},
        {"the same letter in the other group loses", usGerman(0), XKB_KEY_z, 52},
        {"a capital finds the letter's key", usGerman(1), XKB_KEY_Z, 29},
        {"a Cyrillic group: the Latin group's key", usRussian(1), XKB_KEY_s, 39},
        {"a Cyrillic letter on its own group", usRussian(1), XKB_KEY_Cyrillic_ya, 52},
        {"no group has it", usRussian(1), XKB_KEY_q, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(row.keymap.shortcutKeycodeFor(row.keysym), row.expected) << row.what;
}

}  // namespace platform_TypingKeymapTests
using namespace platform_TypingKeymapTests;
}  // namespace quorlane
