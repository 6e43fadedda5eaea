/*
 * Converts an inventory item to and from a JSON object. fromJson reads the fields through one
 * reader, and its finish call decides between the item and a decoding error, so the partly filled
 * item is not handed out before that.
 */
#include "agent/LocateAnythingInventoryItem.hpp"

#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

nlohmann::json LocateAnythingInventoryItem::toJson() const {
    return nlohmann::json{{"id", id}, {"label", label}, {"box", rectJson(box)}, {"sourceTaskID", sourceTaskID}};
}

std::expected<LocateAnythingInventoryItem, JsonDecodeError> LocateAnythingInventoryItem::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    LocateAnythingInventoryItem out;
    reader->required("id", out.id);
    reader->required("label", out.label);
    RectCodec box;
    reader->required("box", box);
    out.box = box.value;
    reader->required("sourceTaskID", out.sourceTaskID);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
