/*
 * Adds up optional stage durations, shows them as whole milliseconds and carries them through JSON
 * and hashing. An absent stage counts as 0 in the total, yet msText and the hash keep it apart
 * from a stage that took 0 ms. A new stage has to be added to the sum, to both JSON directions and
 * to the hash together.
 */
#include "search/StageMetrics.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/RecordJson.hpp"

namespace quorlane {

namespace {

std::string roundedMs(double ms) {
    const double rounded = std::round(ms);  // halves away from zero
    // Casting a non-finite value or one beyond the 64-bit range is undefined, so the bound stays a
    // little below that range and other values are printed as doubles. 12.5 gives "13 ms"; -0.4
    // rounds to negative zero, which the cast turns into "0 ms".
    if (std::isfinite(rounded) && std::abs(rounded) < 9.0e18)
        return fmt::format("{} ms", static_cast<std::int64_t>(rounded));
    return fmt::format("{} ms", rounded);
}

}  // namespace

double StageMetrics::totalMs() const {
    return captureMs.value_or(0) + vurMs.value_or(0) + describeMs.value_or(0) + embedMs.value_or(0);
}

std::string StageMetrics::totalText() const {
    return roundedMs(totalMs());
}

std::optional<std::string> StageMetrics::msText(std::optional<double> ms) {
    if (!ms) return std::nullopt;
    return roundedMs(*ms);
}

nlohmann::json StageMetrics::toJson() const {
    auto out = nlohmann::json::object();
    record_json::putOptionalNumber(out, "captureMs", captureMs);
    record_json::putOptionalNumber(out, "vurMs", vurMs);
    record_json::putOptionalNumber(out, "describeMs", describeMs);
    record_json::putOptionalNumber(out, "embedMs", embedMs);
    return out;
}

std::expected<StageMetrics, JsonDecodeError> StageMetrics::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    StageMetrics out;
    readOptional(*reader, "captureMs", out.captureMs);
    readOptional(*reader, "vurMs", out.vurMs);
    readOptional(*reader, "describeMs", out.describeMs);
    readOptional(*reader, "embedMs", out.embedMs);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::StageMetrics>::operator()(const quorlane::StageMetrics& value) const noexcept {
    std::size_t seed = 0;
    for (const auto& field : {value.captureMs, value.vurMs, value.describeMs, value.embedMs}) {
        // Presence is mixed in before the value, so the position of a time matters: only captureMs
        // set to 5 feeds 1, 5, 0, 0, 0, while only vurMs set to 5 feeds 0, 1, 5, 0, 0, each 5
        // standing for its hashDouble.
        quorlane::hashCombine(seed, field ? 1 : 0);
        if (field) quorlane::hashCombine(seed, quorlane::hashDouble(*field));
    }
    return seed;
}
