/*
 * Turns a model descriptor into JSON and back, and hashes it for unordered containers. Writing and
 * reading mirror each other key by key, so a key added to one side needs its counterpart in the
 * other. Reading gathers its fields through one reader, whose final step yields either the
 * descriptor or the decode error.
 */
#include "models/ModelDescriptor.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

nlohmann::json ModelDescriptor::toJson() const {
    nlohmann::json out{
        {"id", id},
        {"displayName", displayName},
        {"modality", enumName(modality)},
        {"category", enumName(category)},
        {"expectedBytes", expectedBytes},
        {"isUserManaged", isUserManaged},
    };
    // Only the URL's text is stored; fromJson parses it again.
    if (endpoint) out["endpoint"] = endpoint->text;
    if (diskKey) out["diskKey"] = *diskKey;
    if (technicalDetails) out["technicalDetails"] = technicalDetails->toJson();
    return out;
}

std::expected<ModelDescriptor, JsonDecodeError> ModelDescriptor::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ModelDescriptor out;
    reader->required("id", out.id);
    reader->required("displayName", out.displayName);
    reader->required("modality", out.modality);
    reader->required("category", out.category);
    reader->required("expectedBytes", out.expectedBytes);
    reader->required("isUserManaged", out.isUserManaged);
    if (reader->has("endpoint")) {
        std::string text;
        reader->strict("endpoint", text);
        // After a failed read, of this key or an earlier one, the text is not parsed.
        if (!reader->error()) {
            out.endpoint = ParsedURL::parse(text);
            // Without this failure a malformed URL would pass as no endpoint, and isInProcess
            // would then hold for any non-API category.
            if (!out.endpoint) reader->fail(JsonDecodeError{"endpoint", "not a URL"});
        }
    }
    if (reader->has("diskKey")) {
        std::string key;
        reader->strict("diskKey", key);
        out.diskKey = std::move(key);
    }
    if (reader->has("technicalDetails")) {
        ModelTechnicalDetails details;
        reader->strict("technicalDetails", details);
        out.technicalDetails = std::move(details);
    }
    return reader->finish(out);
}

}  // namespace quorlane

// Mixes in every field the defaulted equality compares.
std::size_t std::hash<quorlane::ModelDescriptor>::operator()(const quorlane::ModelDescriptor& value) const noexcept {
    std::size_t seed = 0;
    quorlane::hashValue(seed, value.id);
    quorlane::hashValue(seed, value.displayName);
    // Enums hash by number but are written to JSON by name, so reordering enumerators changes
    // hashes, not the JSON.
    quorlane::hashCombine(seed, static_cast<std::size_t>(value.modality));
    quorlane::hashCombine(seed, static_cast<std::size_t>(value.category));
    quorlane::hashValue(seed, value.expectedBytes);
    quorlane::hashCombine(seed, value.endpoint ? 1 : 0);
    if (value.endpoint) quorlane::hashValue(seed, value.endpoint->text);
    quorlane::hashValue(seed, value.diskKey);
    quorlane::hashValue(seed, value.technicalDetails);
    quorlane::hashValue(seed, value.isUserManaged);
    return seed;
}
