#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// A located rectangle with an optional label.
struct BoundingBox {
    Rect rect;
    std::optional<std::string> label;
    double confidence = 0;

    // "rect" is [[x, y], [width, height]]; an absent label is left out.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<BoundingBox, JsonDecodeError> fromJson(const nlohmann::json& value);

    // Rectangles compare standardized: (10, 10, -10, -10) equals (0, 0, 10, 10).
    bool operator==(const BoundingBox& other) const {
        return rect.standardized() == other.rect.standardized() && label == other.label &&
               confidence == other.confidence;
    }
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::BoundingBox> {
    std::size_t operator()(const quorlane::BoundingBox& box) const noexcept;
};
