#pragma once

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"
#include "geometry/SnapZone.hpp"

namespace quorlane {

// The families of snap zone that snapping can offer.
enum class ZoneKind {
    halves,
    quarters,
    maximize,
    center,
};

template <>
struct EnumNames<ZoneKind> {
    static constexpr std::array entries{
        std::pair{ZoneKind::halves, std::string_view("halves")},
        std::pair{ZoneKind::quarters, std::string_view("quarters")},
        std::pair{ZoneKind::maximize, std::string_view("maximize")},
        std::pair{ZoneKind::center, std::string_view("center")},
    };
};

// The kinds a drag can select: the switches the menus offer. `center` is for other callers only.
inline constexpr std::array<ZoneKind, 3> dragTriggerCases{ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize};

namespace detail {
inline constexpr std::array<SnapZone, 4> halfZones{SnapZone::leftHalf, SnapZone::rightHalf, SnapZone::topHalf,
                                                   SnapZone::bottomHalf};
inline constexpr std::array<SnapZone, 4> quarterZones{SnapZone::topLeft, SnapZone::topRight, SnapZone::bottomLeft,
                                                      SnapZone::bottomRight};
inline constexpr std::array<SnapZone, 1> maximizeZones{SnapZone::maximize};
inline constexpr std::array<SnapZone, 1> centerZones{SnapZone::center};
}  // namespace detail

// The zones of a kind, in case order.
constexpr std::span<const SnapZone> zones(ZoneKind kind) {
    switch (kind) {
        case ZoneKind::halves: return detail::halfZones;
        case ZoneKind::quarters: return detail::quarterZones;
        case ZoneKind::maximize: return detail::maximizeZones;
        case ZoneKind::center: return detail::centerZones;
    }
    std::unreachable();
}

}  // namespace quorlane
