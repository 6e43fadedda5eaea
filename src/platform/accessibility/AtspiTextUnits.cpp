#include "platform/accessibility/AtspiTextUnits.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorlane {

namespace {

// Toolkits whose bridge is ATK's (the length in bytes, offsets in characters): GTK 3 names itself
// "gtk", GTK 4's own bridge "GTK"; Firefox and Chromium go through ATK as well.
constexpr std::array<std::string_view, 4> atkToolkits = {"gtk", "GTK", "Gecko", "Chromium"};

// The number of bytes of the UTF-8 sequence a lead byte begins; 1 for a byte that begins none.
std::size_t sequenceLength(std::uint8_t lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::optional<AtspiTextUnits> AtspiTextUnits::forToolkit(std::string_view toolkitName) {
    if (toolkitName == "Qt") return AtspiTextUnits{Unit::utf16, Unit::utf16};
    if (std::ranges::find(atkToolkits, toolkitName) != atkToolkits.end())
        return AtspiTextUnits{Unit::bytes, Unit::characters};
    return std::nullopt;
}

bool AtspiTextUnits::countedAlike(std::string_view utf8) {
    return std::ranges::all_of(utf8, [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

std::size_t AtspiTextUnits::count(std::string_view utf8, Unit unit) {
    if (unit == Unit::bytes) return utf8.size();
    std::size_t counted = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = sequenceLength(static_cast<std::uint8_t>(utf8[i]));
        // A sequence cut short or broken counts its lead byte alone.
        if (i + length > utf8.size() ||
            !std::all_of(utf8.begin() + static_cast<std::ptrdiff_t>(i + 1), utf8.begin() + static_cast<std::ptrdiff_t>(i + length),
                         [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }))
            length = 1;
        // Outside the Basic Multilingual Plane UTF-16 needs two units.
        counted += unit == Unit::utf16 && length == 4 ? 2 : 1;
        i += length;
    }
    return counted;
}

}  // namespace quorlane
