/*
 * Reads and writes one benchmark case as JSON, leaving the layout of the rectangle to the shared
 * geometry helpers.
 */
#include "inference/GroundingCase.hpp"

#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

nlohmann::json GroundingCase::toJson() const { return {{"id", id}, {"goal", goal}, {"target", rectJson(target)}}; }

std::expected<GroundingCase, JsonDecodeError> GroundingCase::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    GroundingCase out;
    reader->required("id", out.id);
    reader->required("goal", out.goal);
    // The codec only lends its parsing to the reader, so its value must be copied into the case
    // before finish().
    RectCodec target;
    reader->required("target", target);
    out.target = target.value;
    return reader->finish(std::move(out));
}

}  // namespace quorlane
