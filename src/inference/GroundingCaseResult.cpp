/*
 * Stores the outcome of one benchmark case as JSON and reads it back. Both directions treat the
 * predicted point as optional, so a result without one survives the round trip.
 */
#include "inference/GroundingCaseResult.hpp"

#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

nlohmann::json GroundingCaseResult::toJson() const {
    nlohmann::json out = {{"caseID", caseID},
                          {"goal", goal},
                          {"hit", hit},
                          {"distance", jsonNumber(distance)},
                          {"latencyMs", latencyMs},
                          {"action", action}};
    // Added after the fixed keys because a missing point is expressed by a missing key.
    if (predicted) out["predicted"] = pointJson(*predicted);
    return out;
}

std::expected<GroundingCaseResult, JsonDecodeError> GroundingCaseResult::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    GroundingCaseResult out;
    reader->required("caseID", out.caseID);
    reader->required("goal", out.goal);
    // Without this check a result whose model gave no point could not be read; the optional simply
    // stays empty.
    if (reader->has("predicted")) {
        PointCodec point;
        reader->strict("predicted", point);
        out.predicted = point.value;
    }
    reader->required("hit", out.hit);
    reader->required("distance", out.distance);
    reader->required("latencyMs", out.latencyMs);
    reader->required("action", out.action);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
