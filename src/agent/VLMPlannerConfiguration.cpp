/*
 * Repairs, stores, reads and hashes the planner's settings. Reading and repairing are separate
 * steps: fromJson() returns the values as decoded, and a caller that wants them within limits
 * calls validated(), which works on a copy. toJson(), fromJson() and the hash each list the fields
 * by hand, so a new field has to be added to all three.
 */
#include "agent/VLMPlannerConfiguration.hpp"

#include <algorithm>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

const VLMPlannerConfiguration& VLMPlannerConfiguration::defaultValue() {
    // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
    // initialise it once.
    static const VLMPlannerConfiguration value{};
    return value;
}

VLMPlannerConfiguration VLMPlannerConfiguration::validated() const {
    VLMPlannerConfiguration out = *this;
    // Comes before the backend check, so that a blank id is looked up as the default model, not as
    // an unknown one.
    if (Text::isBlank(groundingModelID))
        out.groundingModelID = std::string(GroundingModelCatalog::defaultLocateAnythingModel);
    if (out.groundingBackend == GroundingBackend::locateAnything) {
        // Looked up exactly as stored: an id with stray spaces is not a known model.
        const auto* spec = GroundingModelCatalog::spec(out.groundingModelID);
        // Only the backend falls back; the model id is kept even when the catalogue does not know
        // it or cannot run it.
        if (spec == nullptr || !spec->runtimeSupported) out.groundingBackend = GroundingBackend::plannerVLM;
    }
    if (Text::isBlank(systemPrompt)) out.systemPrompt = std::string(AgentPlannerPrompt::system);
    // Out-of-range counts move to the nearest limit: 100 tokens become 256 and 5000 become 2048.
    out.maxTokens = std::clamp(maxTokens, minimumMaxTokens, maximumMaxTokens);
    out.deliberateSamples = std::clamp(deliberateSamples, minimumDeliberateSamples, maximumDeliberateSamples);
    return out;
}

nlohmann::json VLMPlannerConfiguration::toJson() const {
    return nlohmann::json{
        {"nativeTools", jsonEnum(nativeTools)},
        {"backend", jsonEnum(backend)},
        {"modelID", modelID},
        {"normalizedCoordinates", normalizedCoordinates},
        {"maxTokens", maxTokens},
        {"api", api.toJson()},
        {"systemPrompt", systemPrompt},
        {"conversational", conversational},
        {"grounded", grounded},
        {"groundingBackend", jsonEnum(groundingBackend)},
        {"groundingModelID", groundingModelID},
        {"deliberateSamples", deliberateSamples},
    };
}

std::expected<VLMPlannerConfiguration, JsonDecodeError> VLMPlannerConfiguration::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Starting from a copy of the default gives every field a usable value before the reader
    // touches it.
    VLMPlannerConfiguration out = defaultValue();
    reader->tolerant("nativeTools", out.nativeTools);
    reader->tolerant("backend", out.backend);
    reader->strict("modelID", out.modelID);
    reader->strict("normalizedCoordinates", out.normalizedCoordinates);
    reader->strict("maxTokens", out.maxTokens);
    reader->tolerant("api", out.api);
    reader->strict("systemPrompt", out.systemPrompt);
    reader->strict("conversational", out.conversational);
    reader->strict("grounded", out.grounded);
    reader->tolerant("groundingBackend", out.groundingBackend);
    reader->strict("groundingModelID", out.groundingModelID);
    reader->strict("deliberateSamples", out.deliberateSamples);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::VLMPlannerConfiguration>::operator()(
    const quorlane::VLMPlannerConfiguration& value) const noexcept {
    using quorlane::enumName;
    using quorlane::hashCombine;
    // Covers the same fields as the defaulted equality, so equal configurations hash alike. Enums
    // go in by their persisted names, so reordering the enumerators does not change what they
    // contribute.
    std::size_t seed = std::hash<std::string_view>{}(enumName(value.nativeTools));
    hashCombine(seed, std::hash<std::string_view>{}(enumName(value.backend)));
    hashCombine(seed, std::hash<std::string>{}(value.modelID));
    hashCombine(seed, std::hash<bool>{}(value.normalizedCoordinates));
    hashCombine(seed, std::hash<std::int64_t>{}(value.maxTokens));
    hashCombine(seed, std::hash<quorlane::APIEndpointConfig>{}(value.api));
    hashCombine(seed, std::hash<std::string>{}(value.systemPrompt));
    hashCombine(seed, std::hash<bool>{}(value.conversational));
    hashCombine(seed, std::hash<bool>{}(value.grounded));
    hashCombine(seed, std::hash<std::string_view>{}(enumName(value.groundingBackend)));
    hashCombine(seed, std::hash<std::string>{}(value.groundingModelID));
    hashCombine(seed, std::hash<std::int64_t>{}(value.deliberateSamples));
    return seed;
}
