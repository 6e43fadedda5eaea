#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How much of the screen a side snap zone covers.
enum class SideFraction {
    half,
    third,
    quarter,
};

template <>
struct EnumNames<SideFraction> {
    static constexpr std::array entries{
        std::pair{SideFraction::half, std::string_view("half")},
        std::pair{SideFraction::third, std::string_view("third")},
        std::pair{SideFraction::quarter, std::string_view("quarter")},
    };
};

}  // namespace quorlane
