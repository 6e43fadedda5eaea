/*
 * Translates X keys into the program's own key codes and modifier flags by searching one constant
 * table. A key is found either by its XKB name or, when the server gives no names, by its keycode
 * in the evdev numbering, and both ways lead to the same code. Modifiers take a separate path from
 * the keysym, so a key's position and its modifier role are independent. The functions keep no
 * state, and a key they do not know yields an empty optional.
 */
#include "platform/x11/X11KeyTable.hpp"

#include <X11/keysym.h>

#include <array>

namespace quorlane::X11KeyTable {

namespace {

// One physical key with both of its identifiers. Each search returns the first match, so a name or
// keycode entered twice would hide the later entry.
struct Entry {
    std::string_view name;  // XKB key name
    unsigned evdevKeycode;  // X keycode in the evdev set: Linux input code + 8
    std::uint16_t code;     // virtual key code
};

// Positional: the US-layout legend of each key is given for orientation only.
constexpr std::array entries{
    Entry{"ESC", 9, 0x35},
    Entry{"AE01", 10, 0x12},  // 1
    Entry{"AE02", 11, 0x13},
    Entry{"AE03", 12, 0x14},
    Entry{"AE04", 13, 0x15},
    Entry{"AE05", 14, 0x17},
    Entry{"AE06", 15, 0x16},
    Entry{"AE07", 16, 0x1A},
    Entry{"AE08", 17, 0x1C},
    Entry{"AE09", 18, 0x19},
    Entry{"AE10", 19, 0x1D},  // 0
    Entry{"AE11", 20, 0x1B},  // -
    Entry{"AE12", 21, 0x18},  // =
    Entry{"BKSP", 22, 0x33},
    Entry{"TAB", 23, 0x30},
    Entry{"AD01", 24, 0x0C},  // q
    Entry{"AD02", 25, 0x0D},
    Entry{"AD03", 26, 0x0E},
    Entry{"AD04", 27, 0x0F},
    Entry{"AD05", 28, 0x11},  // t
    Entry{"AD06", 29, 0x10},
    Entry{"AD07", 30, 0x20},  // u
    Entry{"AD08", 31, 0x22},
    Entry{"AD09", 32, 0x1F},
    Entry{"AD10", 33, 0x23},  // p
    Entry{"AD11", 34, 0x21},  // [
    Entry{"AD12", 35, 0x1E},  // ]
    Entry{"RTRN", 36, 0x24},
    Entry{"LCTL", 37, 0x3B},
    Entry{"AC01", 38, 0x00},  // a
    Entry{"AC02", 39, 0x01},
    Entry{"AC03", 40, 0x02},
    Entry{"AC04", 41, 0x03},
    Entry{"AC05", 42, 0x05},
    Entry{"AC06", 43, 0x04},
    Entry{"AC07", 44, 0x26},
    Entry{"AC08", 45, 0x28},
    Entry{"AC09", 46, 0x25},  // l
    Entry{"AC10", 47, 0x29},  // ;
    Entry{"AC11", 48, 0x27},  // '
    Entry{"TLDE", 49, 0x32},  // `
    Entry{"LFSH", 50, 0x38},
    Entry{"BKSL", 51, 0x2A},
    Entry{"AB01", 52, 0x06},  // z
    Entry{"AB02", 53, 0x07},
    Entry{"AB03", 54, 0x08},  // c
    Entry{"AB04", 55, 0x09},
    Entry{"AB05", 56, 0x0B},  // b
    Entry{"AB06", 57, 0x2D},
    Entry{"AB07", 58, 0x2E},
    Entry{"AB08", 59, 0x2B},  // ,
    Entry{"AB09", 60, 0x2F},  // .
    Entry{"AB10", 61, 0x2C},  // /
    Entry{"RTSH", 62, 0x3C},
    Entry{"KPMU", 63, 0x43},
    Entry{"LALT", 64, 0x3A},
    Entry{"SPCE", 65, 0x31},
    Entry{"CAPS", 66, 0x39},
    Entry{"FK01", 67, 0x7A},
    Entry{"FK02", 68, 0x78},
    Entry{"FK03", 69, 0x63},
    Entry{"FK04", 70, 0x76},
    Entry{"FK05", 71, 0x60},
    Entry{"FK06", 72, 0x61},
    Entry{"FK07", 73, 0x62},
    Entry{"FK08", 74, 0x64},
    Entry{"FK09", 75, 0x65},
    Entry{"FK10", 76, 0x6D},
    Entry{"NMLK", 77, 0x47},  // where the keypad's Clear key sits
    Entry{"KP7", 79, 0x59},
    Entry{"KP8", 80, 0x5B},
    Entry{"KP9", 81, 0x5C},
    Entry{"KPSU", 82, 0x4E},
    Entry{"KP4", 83, 0x56},
    Entry{"KP5", 84, 0x57},
    Entry{"KP6", 85, 0x58},
    Entry{"KPAD", 86, 0x45},
    Entry{"KP1", 87, 0x53},
    Entry{"KP2", 88, 0x54},
    Entry{"KP3", 89, 0x55},
    Entry{"KP0", 90, 0x52},
    Entry{"KPDL", 91, 0x41},
    Entry{"LSGT", 94, 0x0A},  // the extra key of ISO keyboards
    Entry{"FK11", 95, 0x67},
    Entry{"FK12", 96, 0x6F},
    Entry{"AB11", 97, 0x5E},  // JIS underscore
    Entry{"HENK", 100, 0x68},
    Entry{"MUHE", 102, 0x66},
    Entry{"KPEN", 104, 0x4C},
    Entry{"RCTL", 105, 0x3E},
    Entry{"KPDV", 106, 0x4B},
    Entry{"RALT", 108, 0x3D},
    Entry{"HOME", 110, 0x73},
    Entry{"UP", 111, 0x7E},
    Entry{"PGUP", 112, 0x74},
    Entry{"LEFT", 113, 0x7B},
    Entry{"RGHT", 114, 0x7C},
    Entry{"END", 115, 0x77},
    Entry{"DOWN", 116, 0x7D},
    Entry{"PGDN", 117, 0x79},
    Entry{"INS", 118, 0x72},  // where the Help key sits
    Entry{"DELE", 119, 0x75},
    Entry{"MUTE", 121, 0x4A},
    Entry{"VOL-", 122, 0x49},
    Entry{"VOL+", 123, 0x48},
    Entry{"KPEQ", 125, 0x51},
    Entry{"AE13", 132, 0x5D},  // JIS yen
    Entry{"LWIN", 133, 0x37},
    Entry{"RWIN", 134, 0x36},
    Entry{"COMP", 135, 0x6E},  // the menu key
    Entry{"FK13", 191, 0x69},
    Entry{"FK14", 192, 0x6B},
    Entry{"FK15", 193, 0x71},
    Entry{"FK16", 194, 0x6A},
    Entry{"FK17", 195, 0x40},
    Entry{"FK18", 196, 0x4F},
    Entry{"FK19", 197, 0x50},
    Entry{"FK20", 198, 0x5A},
};

}  // namespace

// Compares whole names once the padding is cut: "TAB" followed by a NUL matches the TAB entry and
// gives 0x30, while "AD01" fills all four characters and is used as it stands. An unknown name
// gives none rather than zero, because 0x00 is a real code, that of AC01.
std::optional<KeyCode> keyCodeForKeyName(std::string_view xkbKeyName) {
    // Key names are up to four characters and padded with NULs in the server's tables.
    if (const auto end = xkbKeyName.find('\0'); end != std::string_view::npos) xkbKeyName = xkbKeyName.substr(0, end);
    for (const auto& entry : entries)
        if (entry.name == xkbKeyName) return KeyCode{entry.code};
    // Older keycode files name the menu key "MENU".
    if (xkbKeyName == "MENU") return KeyCode{0x6E};
    return std::nullopt;
}

// Right only for servers that use the evdev numbering, where Linux input code 30 arrives as 38 and
// gives 0x00. Keycodes the table leaves out, such as 78, give none.
std::optional<KeyCode> keyCodeForEvdevKeycode(unsigned xKeycode) {
    for (const auto& entry : entries)
        if (entry.evdevKeycode == xKeycode) return KeyCode{entry.code};
    return std::nullopt;
}

// Each result joins two flags, the modifier itself and the side it sits on, so callers can test
// for either. Left and right keys share the first flag and differ in the second.
std::optional<Modifier> modifierForKeysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Control_L: return Modifier::control | Modifier::leftControl;
        case XK_Control_R: return Modifier::control | Modifier::rightControl;
        case XK_Alt_L: return Modifier::option | Modifier::leftOption;
        case XK_Alt_R:
        // The AltGr key of many layouts sends this keysym instead of Alt_R, so both count as the
        // right option key.
        case XK_ISO_Level3_Shift: return Modifier::option | Modifier::rightOption;
        case XK_Shift_L: return Modifier::shift | Modifier::leftShift;
        case XK_Shift_R: return Modifier::shift | Modifier::rightShift;
        case XK_Super_L: return Modifier::command | Modifier::leftCommand;
        case XK_Super_R: return Modifier::command | Modifier::rightCommand;
        // Other keysyms, Caps Lock among them, are not treated as held modifiers.
        default: return std::nullopt;
    }
}

}  // namespace quorlane::X11KeyTable
