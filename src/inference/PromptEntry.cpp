/*
 * Converts a prompt entry to and from JSON and hashes it. Both directions use the same seven keys,
 * so a field added to toJson has to be added to fromJson as well.
 */
#include "inference/PromptEntry.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

nlohmann::json PromptEntry::toJson() const {
    return nlohmann::json{{"id", id},           {"name", name},   {"text", text},
                          {"kind", jsonEnum(kind)}, {"builtin", builtin}, {"notes", notes},
                          {"suitedModels", suitedModels}};
}

std::expected<PromptEntry, JsonDecodeError> PromptEntry::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    PromptEntry out;
    // No read is checked on its own; the outcome of all seven comes from finish.
    reader->required("id", out.id);
    reader->required("name", out.name);
    reader->required("text", out.text);
    reader->required("kind", out.kind);
    reader->required("builtin", out.builtin);
    reader->required("notes", out.notes);
    reader->required("suitedModels", out.suitedModels);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::PromptEntry>::operator()(const quorlane::PromptEntry& value) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<std::string>{}(value.id);
    hashValue(seed, value.name);
    hashValue(seed, value.text);
    // The enum is hashed by its number: describe counts as 0 and plan as 1.
    hashCombine(seed, static_cast<std::size_t>(value.kind));
    hashValue(seed, value.builtin);
    hashValue(seed, value.notes);
    // An empty list adds nothing, leaving the seed as it was after the notes.
    for (const auto& model : value.suitedModels) hashValue(seed, model);
    return seed;
}
