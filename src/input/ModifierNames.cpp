/*
 * Builds readable modifier names from one table, whose order is also the printing order.
 */
#include "input/ModifierNames.hpp"

#include <array>
#include <utility>

namespace quorlane {

namespace {

constexpr std::array<std::pair<Modifier, const char*>, 5> modifierKeyNames{{
    {Modifier::control, "Ctrl"},
    {Modifier::option, "Alt"},
    {Modifier::shift, "Shift"},
    {Modifier::command, "Super"},
    {Modifier::fn, "Fn"},
}};

}  // namespace

// Needs exactly one kind bit; a combination, or a kind with its side bit, matches no row and gives
// an empty string.
std::string ModifierNames::keyName(Modifier kind) {
    for (const auto& [candidate, name] : modifierKeyNames)
        if (candidate == kind) return name;
    return {};
}

std::string ModifierNames::text(Modifier modifiers) {
    std::string out;
    for (const auto& [kind, name] : modifierKeyNames) {
        if (!modifiers.contains(kind)) continue;
        if (!out.empty()) out += "+";
        // Fn has no side bit, so the optional is checked before use. With both sides held, "Left"
        // is printed.
        if (const auto left = Modifier::sideBit(kind, Modifier::Side::left); left && modifiers.contains(*left))
            out += "Left ";
        else if (const auto right = Modifier::sideBit(kind, Modifier::Side::right); right && modifiers.contains(*right))
            out += "Right ";
        out += name;
    }
    return out.empty() ? "none" : out;
}

}  // namespace quorlane
