/*
 * Names the mouse buttons and ties each to its lowercase text through an EnumNames specialization.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

enum class MouseButton {
    left,
    right,
    middle,
};

template <>
struct EnumNames<MouseButton> {
    // The array size is deduced, so a new button needs just its pair here.
    static constexpr std::array entries{
        std::pair{MouseButton::left, std::string_view("left")},
        std::pair{MouseButton::right, std::string_view("right")},
        std::pair{MouseButton::middle, std::string_view("middle")},
    };
};

}  // namespace quorlane
