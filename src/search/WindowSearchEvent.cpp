/*
 * Converts a ranked hit to and from JSON.
 */
#include "search/WindowSearchEvent.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json HitSummary::toJson() const {
    nlohmann::json out{{"windowID", windowID}, {"appName", appName}, {"score", jsonNumber(score)}};
    // An absent title leaves the key out instead of writing null.
    if (title) out["title"] = *title;
    return out;
}

std::expected<HitSummary, JsonDecodeError> HitSummary::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    HitSummary out;
    reader->required("windowID", out.windowID);
    reader->required("appName", out.appName);
    readOptional(*reader, "title", out.title);
    reader->required("score", out.score);
    // Failures of the required reads above are reported here, so a partly filled hit is not
    // returned as a success.
    return reader->finish(out);
}

}  // namespace quorlane
