/*
 * Names the groups of snap zones and pairs each with its text.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/support/EnumNames.hpp"

namespace quorlane {

// The families of snap zone that snapping can offer.
enum class ZoneKind {
    halves,
    quarters,
    maximize,
    center,
};

// The array takes its size from the entries, so the compiler does not notice a missing one; extend
// it with the enum.
template <>
struct EnumNames<ZoneKind> {
    static constexpr std::array entries{
        std::pair{ZoneKind::halves, std::string_view("halves")},
        std::pair{ZoneKind::quarters, std::string_view("quarters")},
        std::pair{ZoneKind::maximize, std::string_view("maximize")},
        std::pair{ZoneKind::center, std::string_view("center")},
    };
};

}  // namespace quorlane
