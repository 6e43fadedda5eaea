#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// What the held modifier chord asks the window manager to do.
enum class Gesture {
    none,
    move,
    resize,
};

template <>
struct EnumNames<Gesture> {
    static constexpr std::array entries{
        std::pair{Gesture::none, std::string_view("none")},
        std::pair{Gesture::move, std::string_view("move")},
        std::pair{Gesture::resize, std::string_view("resize")},
    };
};

}  // namespace quorlane
