#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// What a chord or hotkey requires of one modifier kind: nothing, the kind on either side, or the
// kind on one side only.
enum class ModSide { off, either, left, right };

template <>
struct EnumNames<ModSide> {
    static constexpr std::array<std::pair<ModSide, std::string_view>, 4> entries{{
        {ModSide::off, "off"},
        {ModSide::either, "either"},
        {ModSide::left, "left"},
        {ModSide::right, "right"},
    }};
};

}  // namespace quorlane
