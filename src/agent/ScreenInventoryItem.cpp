/*
 * Converts an inventory item to JSON and back. Plain fields go through the reader's own calls,
 * rectangles and the point through requiredWith, and both report to the same reader, whose
 * finish() settles the result. The desktop point is decoded as its own value and is not recomputed
 * from desktopBox, so the two agree only if the JSON does.
 */
#include "agent/ScreenInventoryItem.hpp"

#include "base/Base64.hpp"
#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

namespace {

// A required key read with a decoder of its own (the geometry arrays).
template <class T, class Decode>
void requiredWith(JsonObjectReader& reader, std::string_view key, T& out, Decode decode) {
    // Once the reader holds an error nothing more is decoded, so a later key cannot report a
    // second one over it.
    if (reader.error()) return;
    const auto* value = reader.find(key);
    if (!value) {
        reader.fail(JsonDecodeError{std::string(key), "missing key"});
        return;
    }
    auto decoded = decode(*value);
    // The decoder sees only the value, not its key, so the key is attached to its error here. On
    // failure out keeps what it held.
    if (decoded) out = *decoded;
    else reader.fail(decoded.error().within(std::string(key)));
}

}  // namespace

nlohmann::json ScreenInventoryItem::toJson() const {
    nlohmann::json out{
        {"id", id},
        {"label", label},
        {"boxNorm1000", rectJson(boxNorm1000)},
        {"boxPixels", rectJson(boxPixels)},
        {"desktopBox", rectJson(desktopBox)},
        {"desktopPoint", pointJson(desktopPoint)},
        {"sourceTaskID", sourceTaskID},
    };
    // A preview that is present but empty still writes the key, which keeps it distinct from no
    // preview.
    if (previewImageData) out["previewImageData"] = base64Encoded(*previewImageData);
    return out;
}

std::expected<ScreenInventoryItem, JsonDecodeError> ScreenInventoryItem::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ScreenInventoryItem out;
    reader->required("id", out.id);
    reader->required("label", out.label);
    requiredWith(*reader, "boxNorm1000", out.boxNorm1000, rectFromJson);
    requiredWith(*reader, "boxPixels", out.boxPixels, rectFromJson);
    requiredWith(*reader, "desktopBox", out.desktopBox, rectFromJson);
    requiredWith(*reader, "desktopPoint", out.desktopPoint, pointFromJson);
    reader->required("sourceTaskID", out.sourceTaskID);
    if (!reader->error() && reader->has("previewImageData")) {
        std::string text;
        reader->strict("previewImageData", text);
        // Without this check a failed read would go on to decode the still empty text.
        if (!reader->error()) {
            if (auto bytes = base64Decoded(text)) out.previewImageData = std::move(*bytes);
            else reader->fail(JsonDecodeError{"previewImageData", "not Base64"});
        }
    }
    return reader->finish(std::move(out));
}

}  // namespace quorlane
