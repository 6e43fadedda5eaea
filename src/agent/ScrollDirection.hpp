/*
 * Names the four scroll directions and pairs each with its text in an EnumNames specialisation, so
 * a new direction needs both an enumerator and an entry there.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

enum class ScrollDirection {
    up,
    down,
    left,
    right,
};

template <>
struct EnumNames<ScrollDirection> {
    static constexpr std::array entries{
        std::pair{ScrollDirection::up, std::string_view("up")},
        std::pair{ScrollDirection::down, std::string_view("down")},
        std::pair{ScrollDirection::left, std::string_view("left")},
        std::pair{ScrollDirection::right, std::string_view("right")},
    };
};

}  // namespace quorlane
