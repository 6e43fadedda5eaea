/*
 * Converts a benchmark record to JSON and back under the same keys. toJson() writes the seven
 * plain fields and then whichever optionals hold a value; fromJson() reads the same keys, so a key
 * renamed in one must be renamed in the other.
 */
#include "speech/SpeechBenchmarkRun.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json SpeechBenchmarkRun::toJson() const {
    nlohmann::json out{{"fixture", fixture},
                       {"backend", backend},
                       {"run", run},
                       {"warmup", warmup},
                       {"audioSeconds", jsonNumber(audioSeconds)},
                       {"preparationSeconds", jsonNumber(preparationSeconds)},
                       {"finalSeconds", jsonNumber(finalSeconds)}};
    // An empty optional adds no key at all, not a null, so a failed run carries its error without
    // texts or scores.
    if (rawHypothesis) out["rawHypothesis"] = *rawHypothesis;
    if (processedHypothesis) out["processedHypothesis"] = *processedHypothesis;
    if (rawWER) out["rawWER"] = rawWER->toJson();
    if (processedWER) out["processedWER"] = processedWER->toJson();
    if (processedCER) out["processedCER"] = processedCER->toJson();
    if (error) out["error"] = *error;
    return out;
}

std::expected<SpeechBenchmarkRun, JsonDecodeError> SpeechBenchmarkRun::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    SpeechBenchmarkRun out;
    // The outcome of each read is not checked here: the reader is asked once, by finish(), which
    // yields either the filled record or an error.
    reader->required("fixture", out.fixture);
    reader->required("backend", out.backend);
    reader->required("run", out.run);
    reader->required("warmup", out.warmup);
    reader->required("audioSeconds", out.audioSeconds);
    reader->required("preparationSeconds", out.preparationSeconds);
    reader->required("finalSeconds", out.finalSeconds);
    readOptional(*reader, "rawHypothesis", out.rawHypothesis);
    readOptional(*reader, "processedHypothesis", out.processedHypothesis);
    readOptional(*reader, "rawWER", out.rawWER);
    readOptional(*reader, "processedWER", out.processedWER);
    readOptional(*reader, "processedCER", out.processedCER);
    readOptional(*reader, "error", out.error);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
