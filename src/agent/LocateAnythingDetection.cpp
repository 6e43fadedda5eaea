/*
 * Converts a detection to and from a JSON object, with the box going through the shared geometry
 * codec.
 */
#include "agent/LocateAnythingDetection.hpp"

#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

nlohmann::json LocateAnythingDetection::toJson() const {
    nlohmann::json out{{"box", rectJson(box)}};
    if (label) out["label"] = *label;
    return out;
}

std::expected<LocateAnythingDetection, JsonDecodeError> LocateAnythingDetection::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    LocateAnythingDetection out;
    if (reader->has("label")) {
        std::string text;
        reader->strict("label", text);
        // Only a JSON string sets the label, so an explicit null stays absent and does not become
        // an empty label, which would be a different value.
        if (value.at("label").is_string()) out.label = std::move(text);
    }
    RectCodec box;
    reader->required("box", box);
    out.box = box.value;
    return reader->finish(std::move(out));
}

}  // namespace quorlane
