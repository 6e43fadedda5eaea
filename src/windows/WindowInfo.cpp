/*
 * Converts a window's description to and from JSON and gives it equality and a hash that agree
 * with each other. The frame is stored as nested pairs of numbers; its decoder is wrapped in
 * FrameCodec so that the object reader can take the frame like the other required fields. Field
 * results go through the reader, whose finish() yields either the whole description or an error.
 */
#include "windows/WindowInfo.hpp"

#include <utility>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

namespace {

nlohmann::json encodeFrame(const Rect& frame) {
    return nlohmann::json::array({nlohmann::json::array({jsonNumber(frame.origin.x), jsonNumber(frame.origin.y)}),
                                  nlohmann::json::array({jsonNumber(frame.size.width), jsonNumber(frame.size.height)})});
}

// Accepts exactly two pairs: [[10, 20], [300, 200]] gives origin 10,20 and size 300x200, while the
// flat [10, 20, 300, 200] is refused. Signs and ranges are not checked, so a negative size passes.
[[nodiscard]] std::expected<Rect, JsonDecodeError> decodeFrame(const nlohmann::json& value) {
    auto pair = [](const nlohmann::json& v) -> std::optional<std::pair<double, double>> {
        // The size test has to come before the element reads, because indexing a const JSON array
        // past its end is undefined behaviour.
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
        return std::pair{v[0].get<double>(), v[1].get<double>()};
    };
    if (value.is_array() && value.size() == 2) {
        auto origin = pair(value[0]);
        auto size = pair(value[1]);
        if (origin && size) return Rect{{origin->first, origin->second}, {size->first, size->second}};
    }
    return std::unexpected(JsonDecodeError{"", "expected [[x, y], [width, height]]"});
}

struct FrameCodec {
    Rect frame;
    static std::expected<FrameCodec, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto frame = decodeFrame(value);
        if (!frame) return std::unexpected(frame.error());
        return FrameCodec{*frame};
    }
};

}  // namespace

WindowInfo WindowInfo::redactingTitle(std::string replacement) const {
    WindowInfo out = *this;
    // Set even when the window had no title, so the copy has one in either case.
    out.title = std::move(replacement);
    return out;
}

bool WindowInfo::operator==(const WindowInfo& other) const {
    return windowID == other.windowID && pid == other.pid && bundleID == other.bundleID &&
           appName == other.appName && title == other.title && frame.standardized() == other.frame.standardized() &&
           isOnScreen == other.isOnScreen && isMinimized == other.isMinimized;
}

nlohmann::json WindowInfo::toJson() const {
    nlohmann::json out{
        {"windowID", windowID},   {"pid", pid},
        {"appName", appName},     {"frame", encodeFrame(frame)},
        {"isOnScreen", isOnScreen}, {"isMinimized", isMinimized},
    };
    // Absent values are left out rather than written as null, while an empty title is still
    // written, which keeps the two apart.
    if (bundleID) out["bundleID"] = *bundleID;
    if (title) out["title"] = *title;
    return out;
}

std::expected<WindowInfo, JsonDecodeError> WindowInfo::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WindowInfo out;
    FrameCodec frame;
    reader->required("windowID", out.windowID);
    reader->required("pid", out.pid);
    readOptional(*reader, "bundleID", out.bundleID);
    reader->required("appName", out.appName);
    readOptional(*reader, "title", out.title);
    reader->required("frame", frame);
    reader->required("isOnScreen", out.isOnScreen);
    reader->required("isMinimized", out.isMinimized);
    out.frame = frame.frame;
    // No field is checked on its own above, so `out` may be incomplete until this call decides the
    // result; it has to stay last.
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowInfo>::operator()(const quorlane::WindowInfo& value) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<std::uint32_t>{}(value.windowID);
    hashValue(seed, value.pid);
    hashValue(seed, value.bundleID);
    hashValue(seed, value.appName);
    hashValue(seed, value.title);
    // Has to be the same form that operator== compares: hashing the raw frame could give equal
    // values different hashes and break lookups in unordered containers.
    const Rect frame = value.frame.standardized();
    for (double d : {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}) hashCombine(seed, hashDouble(d));
    hashValue(seed, value.isOnScreen);
    hashValue(seed, value.isMinimized);
    return seed;
}
