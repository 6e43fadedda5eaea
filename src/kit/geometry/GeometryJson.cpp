/*
 * Converts points, sizes and rectangles to nested JSON arrays and back. Reading a point or a size
 * goes through `pair`, which checks the shape and both numbers; a rectangle is read as one point
 * and one size. Errors are returned as values, and each array level adds its index to the error's
 * path.
 */
#include "kit/geometry/GeometryJson.hpp"

#include <cmath>

#include "kit/support/Json.hpp"

namespace quorlane {

namespace {

// Two finite numbers in an array of exactly two.
std::expected<std::pair<double, double>, JsonDecodeError> pair(const nlohmann::json& value) {
    // Both tests are needed: an object with two members also has size 2, and the indexing below
    // relies on an array with two elements.
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(JsonDecodeError::typeMismatch("an array of two numbers", value));
    double out[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        auto number = decodeJson<double>(value[i]);
        if (!number) return std::unexpected(number.error().within("[" + std::to_string(i) + "]"));
        // Checked apart from decoding, so that a number which decodes to infinity or NaN never
        // reaches a geometry value.
        if (!std::isfinite(*number)) return std::unexpected(JsonDecodeError{"[" + std::to_string(i) + "]", "not a finite number"});
        out[i] = *number;
    }
    return std::pair{out[0], out[1]};
}

}  // namespace

nlohmann::json pointToJson(Point point) { return nlohmann::json::array({jsonNumber(point.x), jsonNumber(point.y)}); }

nlohmann::json sizeToJson(Size size) { return nlohmann::json::array({jsonNumber(size.width), jsonNumber(size.height)}); }

nlohmann::json rectToJson(const Rect& rect) { return nlohmann::json::array({pointToJson(rect.origin), sizeToJson(rect.size)}); }

std::expected<Point, JsonDecodeError> pointFromJson(const nlohmann::json& value) {
    auto numbers = pair(value);
    if (!numbers) return std::unexpected(numbers.error());
    return Point{numbers->first, numbers->second};
}

std::expected<Size, JsonDecodeError> sizeFromJson(const nlohmann::json& value) {
    auto numbers = pair(value);
    if (!numbers) return std::unexpected(numbers.error());
    return Size{numbers->first, numbers->second};
}

// For [[1, 2], [3, "x"]] the origin decodes, then `pair` fails at "[1]" and the size's own "[1]"
// is added around it. The origin is checked first, so when both parts are bad only its error is
// reported.
std::expected<Rect, JsonDecodeError> rectFromJson(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(JsonDecodeError::typeMismatch("an array of origin and size", value));
    auto origin = pointFromJson(value[0]);
    if (!origin) return std::unexpected(origin.error().within("[0]"));
    auto size = sizeFromJson(value[1]);
    if (!size) return std::unexpected(size.error().within("[1]"));
    return Rect{*origin, *size};
}

// Adds no index to the error, because the JSON value is the point itself and not an element of it.
std::expected<PointCodec, JsonDecodeError> PointCodec::fromJson(const nlohmann::json& json) {
    auto point = pointFromJson(json);
    if (!point) return std::unexpected(point.error());
    return PointCodec{*point};
}

std::expected<RectCodec, JsonDecodeError> RectCodec::fromJson(const nlohmann::json& json) {
    auto rect = rectFromJson(json);
    if (!rect) return std::unexpected(rect.error());
    return RectCodec{*rect};
}

}  // namespace quorlane
