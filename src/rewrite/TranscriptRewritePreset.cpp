/*
 * Converts a preset to and from JSON and hashes it. toJson() and fromJson() use the same eight
 * keys and hash each field by hand alongside them, so a new field has to be added in three places
 * here, while the defaulted equality picks it up by itself.
 */
#include "rewrite/TranscriptRewritePreset.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

nlohmann::json TranscriptRewritePreset::toJson() const {
    return nlohmann::json{
        {"id", id},
        {"name", name},
        {"summary", summary},
        {"category", jsonEnum(category)},
        {"intensity", jsonEnum(intensity)},
        {"systemPrompt", systemPrompt},
        {"userPromptTemplate", userPromptTemplate},
        {"builtin", builtin},
    };
}

std::expected<TranscriptRewritePreset, JsonDecodeError> TranscriptRewritePreset::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TranscriptRewritePreset out;
    reader->required("id", out.id);
    reader->required("name", out.name);
    reader->required("summary", out.summary);
    reader->required("category", out.category);
    // An absent key leaves the member's initializer in place, so changing the struct's defaults
    // also changes how JSON without this key reads.
    reader->strict("intensity", out.intensity);
    reader->required("systemPrompt", out.systemPrompt);
    reader->required("userPromptTemplate", out.userPromptTemplate);
    reader->strict("builtin", out.builtin);
    return reader->finish(out);
}

}  // namespace quorlane

// Mixes in the same fields that operator== compares, so equal presets hash equally. Dropping a
// field would only add collisions; adding something equality ignores would break unordered
// containers.
std::size_t std::hash<quorlane::TranscriptRewritePreset>::operator()(
    const quorlane::TranscriptRewritePreset& value) const noexcept {
    std::hash<std::string> hashString;
    std::size_t seed = hashString(value.id);
    quorlane::hashCombine(seed, hashString(value.name));
    quorlane::hashCombine(seed, hashString(value.summary));
    quorlane::hashCombine(seed, static_cast<std::size_t>(value.category));
    quorlane::hashCombine(seed, static_cast<std::size_t>(value.intensity));
    quorlane::hashCombine(seed, hashString(value.systemPrompt));
    quorlane::hashCombine(seed, hashString(value.userPromptTemplate));
    quorlane::hashCombine(seed, std::hash<bool>{}(value.builtin));
    return seed;
}
