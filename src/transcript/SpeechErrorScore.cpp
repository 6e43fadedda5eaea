/*
 * Turns error counts into a rate and carries them to and from JSON, where both directions must use
 * the same five keys.
 */
#include "transcript/SpeechErrorScore.hpp"

#include "base/Json.hpp"

namespace quorlane {

// Insertions can push the rate above 1: three errors against two reference units give 1.5. Without
// reference units there is nothing to divide by, so the result is none.
std::optional<double> SpeechErrorScore::rate() const {
    if (referenceUnits <= 0) return std::nullopt;
    return static_cast<double>(errors()) / static_cast<double>(referenceUnits);
}

nlohmann::json SpeechErrorScore::toJson() const {
    return {{"referenceUnits", referenceUnits},
            {"substitutions", substitutions},
            {"deletions", deletions},
            {"insertions", insertions},
            {"finalReferenceTokenDeleted", finalReferenceTokenDeleted}};
}

std::expected<SpeechErrorScore, JsonDecodeError> SpeechErrorScore::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    SpeechErrorScore out;
    reader->required("referenceUnits", out.referenceUnits);
    reader->required("substitutions", out.substitutions);
    reader->required("deletions", out.deletions);
    reader->required("insertions", out.insertions);
    reader->required("finalReferenceTokenDeleted", out.finalReferenceTokenDeleted);
    // The single reads are not checked one by one; finish decides between the filled score and an
    // error.
    return reader->finish(out);
}

}  // namespace quorlane
