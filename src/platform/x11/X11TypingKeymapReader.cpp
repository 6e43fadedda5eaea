/*
 * Takes one snapshot of the core keyboard and turns it into a TypingKeymap. The server's state
 * supplies the active group and the modifiers already in effect, and the XKB map supplies the key
 * types, symbols and modifier map. Keys that carry symbols are described level by level, while
 * keys without any are gathered as spare keycodes. A failed request or a map without a modifier
 * map gives no keymap at all, never a partial one.
 */
#include "platform/x11/X11TypingKeymapReader.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace quorlane {

std::optional<TypingKeymap> readTypingKeymap(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return std::nullopt;
    if (!xkb->map || !xkb->map->modmap) {
        XkbFreeKeyboard(xkb, 0, True);
        return std::nullopt;
    }
    TypingKeymap keymap;
    keymap.lockedMods = static_cast<std::uint32_t>(state.locked_mods | state.latched_mods);
    // An int counter, because max_key_code can be 255 and an 8-bit keycode would wrap to 0 and
    // never end the loop.
    for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        const auto keycode = static_cast<::KeyCode>(k);
        const int groups = XkbKeyNumGroups(xkb, keycode);
        bool empty = true;
        for (int i = 0; i < XkbKeyNumSyms(xkb, keycode); ++i) empty = empty && XkbKeySymsPtr(xkb, keycode)[i] == NoSymbol;
        if (empty) {
            keymap.spareKeycodes.push_back(static_cast<std::uint32_t>(k));
            continue;
        }
        // A group the key lacks wraps round, as the server does by default.
        const int group = groups > 0 ? state.group % groups : 0;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, group);
        TypingKeymap::Key key;
        key.keycode = static_cast<std::uint32_t>(k);
        key.typeMask = type->mods.mask;
        // Inactive entries depend on virtual modifiers bound to no real one, so their mask would
        // claim a level that cannot be reached that way.
        for (int e = 0; e < type->map_count; ++e)
            if (type->map[e].active) key.entries.push_back({type->map[e].mods.mask, type->map[e].level});
        for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, group); ++level)
            key.keysyms.push_back(static_cast<std::uint32_t>(XkbKeySymEntry(xkb, keycode, level, group)));
        for (int g = 0; g < groups; ++g) {
            std::vector<std::uint32_t> symbols;
            for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, g); ++level)
                symbols.push_back(static_cast<std::uint32_t>(XkbKeySymEntry(xkb, keycode, level, g)));
            key.groups.push_back(std::move(symbols));
        }
        const KeySym first = key.keysyms.empty() ? NoSymbol : key.keysyms.front();
        const unsigned modmap = xkb->map->modmap[k];
        // The first match wins. The keysym alone is not enough: the key must also be bound to
        // Shift in the modifier map.
        if (keymap.shiftKeycode == 0 && (first == XK_Shift_L || first == XK_Shift_R) && (modmap & ShiftMask)) keymap.shiftKeycode = key.keycode;
        if (keymap.levelThreeKeycode == 0 && first == XK_ISO_Level3_Shift) {
            keymap.levelThreeKeycode = key.keycode;
            keymap.levelThreeMask = modmap != 0 ? modmap : Mod5Mask;
        }
        keymap.keys.push_back(std::move(key));
    }
    // Collected in ascending order, so spares 93 and 247 end up as 247, 93.
    std::reverse(keymap.spareKeycodes.begin(), keymap.spareKeycodes.end());
    XkbFreeKeyboard(xkb, 0, True);
    return keymap;
}

}  // namespace quorlane
