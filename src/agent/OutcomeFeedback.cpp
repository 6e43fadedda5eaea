/*
 * Converts step feedback to and from JSON, with three members that are always written and required
 * on reading, and two that may be absent.
 */
#include "agent/OutcomeFeedback.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json OutcomeFeedback::toJson() const {
    nlohmann::json out = {{"actionPreview", actionPreview}, {"executed", executed}, {"note", note}};
    // Tests presence, not the value: a verified of false is still written, which keeps "failed
    // verification" distinct from "not verified".
    if (verified) out["verified"] = *verified;
    if (groundTruth) out["groundTruth"] = *groundTruth;
    return out;
}

std::expected<OutcomeFeedback, JsonDecodeError> OutcomeFeedback::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    OutcomeFeedback out;
    reader->required("actionPreview", out.actionPreview);
    reader->required("executed", out.executed);
    reader->required("note", out.note);
    readOptional(*reader, "verified", out.verified);
    readOptional(*reader, "groundTruth", out.groundTruth);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
