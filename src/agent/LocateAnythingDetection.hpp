#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One labelled box the grounding model answered with, in its 0...1000 space.
struct LocateAnythingDetection {
    std::optional<std::string> label;
    Rect box;

    Point center() const { return {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2}; }

    // {"label", "box"}; "label" left out when absent, and missing or null reads as absent.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<LocateAnythingDetection, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const LocateAnythingDetection&) const = default;
};

}  // namespace quorlane
