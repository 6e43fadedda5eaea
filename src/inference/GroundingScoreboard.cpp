/*
 * Condenses the results of one benchmark run into totals and means, and converts the whole board
 * to and from JSON. The constructor does the arithmetic once; the JSON functions only carry the
 * stored figures.
 */
#include "inference/GroundingScoreboard.hpp"

#include "base/Json.hpp"

namespace quorlane {

namespace {

// The mean of 64-bit latencies always fits 64 bits; their sum may not.
__extension__ typedef __int128 WideSum;

}  // namespace

GroundingScoreboard::GroundingScoreboard(std::string modelName, std::vector<GroundingCaseResult> caseResults)
    : model(std::move(modelName)), results(std::move(caseResults)) {
    // The argument has been moved from by now, so everything below reads the member.
    total = static_cast<std::int64_t>(results.size());
    // Leaves the field defaults in place and keeps the divisions below from dividing by zero.
    if (total == 0) return;
    double distanceSum = 0;
    WideSum latencySum = 0;
    for (const auto& result : results) {
        if (result.hit) ++hits;
        distanceSum += result.distance;
        latencySum += result.latencyMs;
    }
    // Both operands are converted first, as integer division would drop the fraction: 3 hits of 4
    // give 0.75.
    accuracy = static_cast<double>(hits) / static_cast<double>(total);
    meanDistance = distanceSum / static_cast<double>(total);
    // Divided while still wide, then narrowed: latencies of 100 and 101 sum to 201 and give 100.
    meanLatencyMs = static_cast<std::int64_t>(latencySum / total);
}

nlohmann::json GroundingScoreboard::toJson() const {
    auto list = nlohmann::json::array();
    for (const auto& result : results) list.push_back(result.toJson());
    return {{"model", model},
            {"total", total},
            {"hits", hits},
            {"accuracy", jsonNumber(accuracy)},
            {"meanDistance", jsonNumber(meanDistance)},
            {"meanLatencyMs", meanLatencyMs},
            {"results", std::move(list)}};
}

std::expected<GroundingScoreboard, JsonDecodeError> GroundingScoreboard::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Starts from the empty board, so the summary figures are taken as stored and not recomputed
    // from the results.
    GroundingScoreboard out;
    reader->required("model", out.model);
    reader->required("total", out.total);
    reader->required("hits", out.hits);
    reader->required("accuracy", out.accuracy);
    reader->required("meanDistance", out.meanDistance);
    reader->required("meanLatencyMs", out.meanLatencyMs);
    reader->required("results", out.results);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
