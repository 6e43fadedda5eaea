#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Which parts of a frame a write sets. Live drag steps write as little as they can; the final
// write of a snap or a corner resize sets everything and reads the frame back.
enum class WindowWritePlan {
    positionOnly,
    sizeOnly,
    positionAndSize,
    fullFrame,
    verifiedFullFrame,
};

template <>
struct EnumNames<WindowWritePlan> {
    static constexpr std::array entries{
        std::pair{WindowWritePlan::positionOnly, std::string_view("positionOnly")},
        std::pair{WindowWritePlan::sizeOnly, std::string_view("sizeOnly")},
        std::pair{WindowWritePlan::positionAndSize, std::string_view("positionAndSize")},
        std::pair{WindowWritePlan::fullFrame, std::string_view("fullFrame")},
        std::pair{WindowWritePlan::verifiedFullFrame, std::string_view("verifiedFullFrame")},
    };
};

}  // namespace quorlane
