#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorlane {

// How an application's accessibility bridge counts text: the length that EditableText's
// InsertText carries, and the offsets of the Text interface (caret, selection, character count).
// Bridges differ: Qt cuts the inserted text to the length in UTF-16 units and counts offsets in
// them; GTK 3 (through ATK) and GTK 4 read the length in bytes and count offsets in characters.
// A length larger than the bridge's own count inserts whatever memory follows; a smaller one
// cuts the text or has it refused. Pure.
struct AtspiTextUnits {
    enum class Unit { bytes, utf16, characters };

    Unit insertLength = Unit::characters;
    Unit offsets = Unit::characters;

    // By the application's ToolkitName. None for a toolkit not known to count one way: there only
    // a text that every count gives the same length (ASCII) can be inserted safely.
    static std::optional<AtspiTextUnits> forToolkit(std::string_view toolkitName);
    // The same for every toolkit: plain ASCII.
    static bool countedAlike(std::string_view utf8);
    // The length of UTF-8 text in the unit; a byte that is not valid UTF-8 counts as one character.
    static std::size_t count(std::string_view utf8, Unit unit);
};

}  // namespace quorlane
