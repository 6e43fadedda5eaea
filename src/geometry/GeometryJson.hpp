#pragma once

#include <expected>

#include "base/JsonFwd.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// The array forms of geometry in JSON records: a point [x, y], a size [width, height] and a
// rectangle [[x, y], [width, height]]. Whole numbers are written as integers. Anything but
// arrays of numbers of exactly those lengths fails to decode.
nlohmann::json pointJson(Point point);
nlohmann::json sizeJson(Size size);
nlohmann::json rectJson(const Rect& rect);

[[nodiscard]] std::expected<Point, JsonDecodeError> pointFromJson(const nlohmann::json& value);
std::expected<Size, JsonDecodeError> sizeFromJson(const nlohmann::json& value);
[[nodiscard]] std::expected<Rect, JsonDecodeError> rectFromJson(const nlohmann::json& value);

// For JsonObjectReader and the array codecs, which decode through `fromJson`.
struct PointCodec {
    Point value;
    [[nodiscard]] static std::expected<PointCodec, JsonDecodeError> fromJson(const nlohmann::json& json);
};
struct RectCodec {
    Rect value;
    [[nodiscard]] static std::expected<RectCodec, JsonDecodeError> fromJson(const nlohmann::json& json);
};

}  // namespace quorlane
