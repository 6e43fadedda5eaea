/*
 * Turns one grounding model row into JSON and back, and derives from it what is shown and what
 * keys a hash table. The writer leaves absent optional fields out, and the reader takes a missing
 * one as absent, so a row survives the round trip. Reading runs through one reader, whose last
 * step hands back either the row or the decode error.
 */
#include "models/GroundingModelSpec.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// A missing key leaves `out` as it was, which for a fresh row means no value; a key that is there
// goes through the strict read.
void readOptional(JsonObjectReader& reader, std::string_view key, std::optional<std::string>& out) {
    if (!reader.has(key)) return;
    std::string text;
    reader.strict(key, text);
    out = std::move(text);
}

}  // namespace

nlohmann::json GroundingModelSpec::toJson() const {
    nlohmann::json out{
        {"id", id},
        {"repoID", repoID},
        {"displayName", displayName},
        {"approxBytes", approxBytes},
        {"runtimeSupported", runtimeSupported},
        {"runtime", jsonEnum(runtime)},
    };
    if (fileName) out["fileName"] = *fileName;
    if (diskKey) out["diskKey"] = *diskKey;
    if (downloadURL) out["downloadURL"] = *downloadURL;
    return out;
}

std::expected<GroundingModelSpec, JsonDecodeError> GroundingModelSpec::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    GroundingModelSpec out;
    reader->required("id", out.id);
    reader->required("repoID", out.repoID);
    reader->required("displayName", out.displayName);
    reader->required("approxBytes", out.approxBytes);
    reader->required("runtimeSupported", out.runtimeSupported);
    reader->required("runtime", out.runtime);
    readOptional(*reader, "fileName", out.fileName);
    readOptional(*reader, "diskKey", out.diskKey);
    readOptional(*reader, "downloadURL", out.downloadURL);
    return reader->finish(out);
}

ModelTechnicalDetails GroundingModelSpec::technicalDetails() const {
    // A row without a file name gives an empty text, which has no ".gguf" ending, so the runtime's
    // label is used. The ending is compared in lower case: "Model-Q4.GGUF" counts too.
    const std::string file = fileName.value_or("");
    const std::string representation =
        Text::lowercased(file).ends_with(".gguf") ? std::string("GGUF") : std::string(runsLabel(runtime));
    return ModelTechnicalDetails::inferred(displayName + " " + repoID + " " + file, representation);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::GroundingModelSpec>::operator()(const quorlane::GroundingModelSpec& value) const noexcept {
    // Takes in the same nine fields that the defaulted equality compares, so equal rows hash
    // equally.
    std::size_t seed = 0;
    quorlane::hashValue(seed, value.id);
    quorlane::hashValue(seed, value.repoID);
    quorlane::hashValue(seed, value.fileName);
    quorlane::hashValue(seed, value.displayName);
    quorlane::hashValue(seed, value.approxBytes);
    quorlane::hashValue(seed, value.runtimeSupported);
    quorlane::hashValue(seed, value.runtime);
    quorlane::hashValue(seed, value.diskKey);
    quorlane::hashValue(seed, value.downloadURL);
    return seed;
}
