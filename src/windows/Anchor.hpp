#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The corner a resize gesture moves.
enum class Anchor {
    bottomRight,    // the bottom-right corner moves
    nearestCorner,  // the corner nearest the pointer moves
};

template <>
struct EnumNames<Anchor> {
    static constexpr std::array entries{
        std::pair{Anchor::bottomRight, std::string_view("bottomRight")},
        std::pair{Anchor::nearestCorner, std::string_view("nearestCorner")},
    };
};

}  // namespace quorlane
