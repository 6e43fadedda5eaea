/*
 * Converts points, sizes and rectangles to and from nested JSON arrays. Points and sizes decode
 * through numberPair, and a rectangle decodes through both of them. numberPair and rectFromJson
 * each add the index of the failing element to its error, so the location builds up from the
 * inside out.
 */
#include "geometry/GeometryJson.hpp"

#include "base/Json.hpp"

namespace quorlane {

namespace {

// The length is checked before any element is read, so value[0] and value[1] exist below.
[[nodiscard]] std::expected<std::pair<double, double>, JsonDecodeError> numberPair(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(JsonDecodeError::typeMismatch("an array of two numbers", value));
    auto first = decodeJson<double>(value[0]);
    if (!first) return std::unexpected(first.error().within("[0]"));
    auto second = decodeJson<double>(value[1]);
    if (!second) return std::unexpected(second.error().within("[1]"));
    return std::pair{*first, *second};
}

}  // namespace

nlohmann::json pointJson(Point point) { return nlohmann::json::array({jsonNumber(point.x), jsonNumber(point.y)}); }

nlohmann::json sizeJson(Size size) {
    return nlohmann::json::array({jsonNumber(size.width), jsonNumber(size.height)});
}

nlohmann::json rectJson(const Rect& rect) { return nlohmann::json::array({pointJson(rect.origin), sizeJson(rect.size)}); }

std::expected<Point, JsonDecodeError> pointFromJson(const nlohmann::json& value) {
    auto pair = numberPair(value);
    if (!pair) return std::unexpected(pair.error());
    return Point{pair->first, pair->second};
}

std::expected<Size, JsonDecodeError> sizeFromJson(const nlohmann::json& value) {
    auto pair = numberPair(value);
    if (!pair) return std::unexpected(pair.error());
    return Size{pair->first, pair->second};
}

// A negative width or height is kept as read, not folded into the origin.
std::expected<Rect, JsonDecodeError> rectFromJson(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(JsonDecodeError::typeMismatch("an array of origin and size", value));
    auto origin = pointFromJson(value[0]);
    if (!origin) return std::unexpected(origin.error().within("[0]"));
    auto size = sizeFromJson(value[1]);
    // With [[1, 2], [3, "x"]], the height fails in numberPair under [1] and the size gains a
    // second [1] here.
    if (!size) return std::unexpected(size.error().within("[1]"));
    return Rect{*origin, *size};
}

// The wrapper adds no level to the JSON, so the error passes on without an index.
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
