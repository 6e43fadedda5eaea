/*
 * Answers two questions from a snapshot of the keyboard layout: which key and modifiers type a
 * symbol, and which key a shortcut is pressed on. For typing, each key level that carries the
 * symbol is tested against the modifier choices that could reach it, and the cheapest stroke is
 * kept. For shortcuts, levels only rank the keys, and other groups are searched when the active
 * one has no match. Nothing here asks the X server, so answers are as current as the fields.
 */
#include "platform/x11/TypingKeymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <tuple>

namespace quorlane {

namespace {

bool typingKeypadKeysym(std::uint32_t keysym) { return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal; }

}  // namespace

int TypingKeymap::levelOf(const Key& key, std::uint32_t mods) {
    // Modifiers the type ignores must go before the exact comparison: mods 3 with a type mask of 1
    // becomes 1 and matches an entry for 1.
    const std::uint32_t effective = mods & key.typeMask;
    for (const auto& entry : key.entries)
        if (entry.mods == effective) return entry.level;
    return 0;
}

std::optional<TypingKeymap::Stroke> TypingKeymap::strokeFor(std::uint32_t keysym, char32_t codePoint) const {
    struct Choice {
        bool shift;
        bool levelThree;
    };
    // Ordered by number of modifiers; the break below relies on this to stop at the first choice
    // that fits.
    std::vector<Choice> choices{{false, false}, {true, false}};
    if (levelThreeKeycode != 0 && levelThreeMask != 0) {
        choices.push_back({false, true});
        choices.push_back({true, true});
    }
    std::optional<Stroke> best;
    std::tuple<bool, int, std::uint32_t> bestCost{};
    for (const auto& key : keys) {
        for (std::size_t level = 0; level < key.keysyms.size(); ++level) {
            const std::uint32_t symbol = key.keysyms[level];
            const bool matches = symbol == keysym || (codePoint != 0 && symbol != XKB_KEY_NoSymbol &&
                                                      xkb_keysym_to_utf32(symbol) == static_cast<std::uint32_t>(codePoint));
            if (!matches) continue;
            for (const auto& choice : choices) {
                if (choice.shift && shiftKeycode == 0) continue;
                // Locked modifiers count as down. With Lock (2) locked and entries sending 1 and 2
                // to level 1, no Shift gives level 1, while Shift makes 3, which no entry names,
                // so level 0.
                const std::uint32_t mods =
                    lockedMods | (choice.shift ? shiftMask : 0) | (choice.levelThree ? levelThreeMask : 0);
                if (levelOf(key, mods) != static_cast<int>(level)) continue;
                // Compared left to right: a main key needing two modifiers still beats a keypad
                // key needing none.
                const std::tuple<bool, int, std::uint32_t> cost{typingKeypadKeysym(symbol),
                                                                int(choice.shift) + int(choice.levelThree), key.keycode};
                if (!best || cost < bestCost) {
                    best = Stroke{key.keycode, choice.shift, choice.levelThree};
                    bestCost = cost;
                }
                break;  // the cheapest choice for this key and level
            }
        }
    }
    return best;
}

std::optional<std::uint32_t> TypingKeymap::shortcutKeycodeFor(std::uint32_t keysym) const {
    const std::uint32_t wanted = xkb_keysym_to_lower(keysym);
    // The cheapest key among those whose symbols by level `levelsOf` gives.
    const auto best = [&](const auto& levelsOf) {
        // Pairs compare by level first, so key 60 at level 0 beats key 20 at level 1.
        std::optional<std::pair<std::size_t, std::uint32_t>> found;  // level, key code
        for (const auto& key : keys) {
            const std::vector<std::uint32_t>* levels = levelsOf(key);
            if (!levels) continue;
            for (std::size_t level = 0; level < levels->size(); ++level)
                if ((*levels)[level] != XKB_KEY_NoSymbol && xkb_keysym_to_lower((*levels)[level]) == wanted) {
                    if (!found || std::pair{level, key.keycode} < *found) found = std::pair{level, key.keycode};
                    break;
                }
        }
        return found ? std::optional<std::uint32_t>(found->second) : std::nullopt;
    };
    if (const auto active = best([](const Key& key) { return &key.keysyms; })) return active;
    std::size_t groupCount = 0;
    for (const auto& key : keys) groupCount = std::max(groupCount, key.groups.size());
    // Each group is searched through all keys before the next, so a match at a high level in group
    // 0 beats a base level in group 1.
    for (std::size_t group = 0; group < groupCount; ++group)
        if (const auto found = best([&](const Key& key) { return group < key.groups.size() ? &key.groups[group] : nullptr; }))
            return found;
    return std::nullopt;
}

}  // namespace quorlane
