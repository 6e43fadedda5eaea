/*
 * Converts a text model spec to and from JSON, derives its technical details from its names, and
 * hashes it for unordered containers.
 */
#include "models/TextModelSpec.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

ModelTechnicalDetails TextModelSpec::technicalDetails() const {
    return ModelTechnicalDetails::inferred(displayName + " " + repoID, "MLX text");
}

nlohmann::json TextModelSpec::toJson() const {
    nlohmann::json out{
        {"repoID", repoID},
        {"displayName", displayName},
        {"approxBytes", approxBytes},
        {"runtimeSupported", runtimeSupported},
    };
    // The key is left out when there is no model type, a form fromJson accepts.
    if (modelType) out["modelType"] = *modelType;
    return out;
}

std::expected<TextModelSpec, JsonDecodeError> TextModelSpec::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TextModelSpec out;
    reader->required("repoID", out.repoID);
    reader->required("displayName", out.displayName);
    reader->required("approxBytes", out.approxBytes);
    reader->required("runtimeSupported", out.runtimeSupported);
    readOptional(*reader, "modelType", out.modelType);
    // The reads above are not checked one by one; the reader's result, spec or error, is handed
    // over here.
    return reader->finish(out);
}

}  // namespace quorlane

// Covers the same five fields the defaulted operator== compares; a field left out of that
// comparison must not be mixed in here, or equal specs could hash differently.
std::size_t std::hash<quorlane::TextModelSpec>::operator()(const quorlane::TextModelSpec& value) const noexcept {
    std::hash<std::string> hashString;
    std::size_t seed = hashString(value.repoID);
    quorlane::hashCombine(seed, hashString(value.displayName));
    quorlane::hashCombine(seed, std::hash<std::int64_t>{}(value.approxBytes));
    quorlane::hashCombine(seed, std::hash<bool>{}(value.runtimeSupported));
    // The added 1 keeps a present type whose hash is 0 apart from an absent one.
    quorlane::hashCombine(seed, value.modelType ? hashString(*value.modelType) + 1 : 0);
    return seed;
}
