#pragma once

#include <expected>

#include "kit/geometry/Point.hpp"
#include "kit/geometry/Rect.hpp"
#include "kit/geometry/Size.hpp"
#include "kit/support/JsonFwd.hpp"

namespace quorlane {

// The usual coding of geometry in records: a point is [x, y], a size [width, height] and a
// rectangle [[x, y], [width, height]]. Numbers must be finite.
nlohmann::json pointToJson(Point point);
nlohmann::json sizeToJson(Size size);
nlohmann::json rectToJson(const Rect& rect);
std::expected<Point, JsonDecodeError> pointFromJson(const nlohmann::json& value);
std::expected<Size, JsonDecodeError> sizeFromJson(const nlohmann::json& value);
std::expected<Rect, JsonDecodeError> rectFromJson(const nlohmann::json& value);

// For JsonObjectReader and the array codecs, which decode through `fromJson`.
struct PointCodec {
    Point value;
    static std::expected<PointCodec, JsonDecodeError> fromJson(const nlohmann::json& json);
};
struct RectCodec {
    Rect value;
    static std::expected<RectCodec, JsonDecodeError> fromJson(const nlohmann::json& json);
};

}  // namespace quorlane
