#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <set>

#include "base/JsonFwd.hpp"
#include "geometry/SideFraction.hpp"
#include "geometry/ZoneKind.hpp"

namespace quorlane {

// Window snapping settings: whether moving a window into an edge or corner band snaps it,
// which zone families are offered, and the sizes involved (screen points).
struct SnapConfiguration {
    static constexpr double maximumTriggerThickness = 400;
    static constexpr double maximumGap = 200;

    bool enabled = true;
    // Ordered by case, so iteration follows halves, quarters, maximize, center.
    std::set<ZoneKind> zones{ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize};
    // Width of the band along the screen edges in which the pointer selects a zone.
    double triggerThickness = 60;
    // Margin between a snapped frame and the usable area's edges.
    double gap = 0;
    SideFraction sideFraction = SideFraction::half;

    static const SnapConfiguration& defaultValue();

    // Negative or NaN sizes become 0; sizes are capped at their maximum.
    SnapConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    nlohmann::json toJson() const;
    // Starts from the default; a wrongly typed "enabled", "triggerThickness" or "gap" fails
    // the section, "zones" and "sideFraction" fall back quietly. Does not validate.
    [[nodiscard]] static std::expected<SnapConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const SnapConfiguration&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::SnapConfiguration> {
    std::size_t operator()(const quorlane::SnapConfiguration& value) const noexcept;
};
