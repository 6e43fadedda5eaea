/*
 * Turns the rewrite settings into the forms the rest of the program uses: JSON, clamped values, a
 * user message and a hash. The prompts are stored as plain text and the selected preset id is
 * derived from them, so decoding and validation both end in the same lookup, in which the prompts
 * outrank the stored id. Decoding doesn't clamp numbers or normalise lists; a caller that needs
 * values in range calls validated() afterwards. The defaults are function-local statics that are
 * built from the preset library on first use and feed the member initialisers of each new
 * configuration.
 */
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "base/Clamp.hpp"

#include <algorithm>
#include <cmath>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane {

namespace {

namespace Library = TranscriptRewritePresetLibrary;

// The preset that the prompts belong to, else the selected one while it still exists.
std::optional<std::string> presetIDFor(const std::string& systemPrompt, const std::string& userPromptTemplate,
                                       const std::optional<std::string>& selected,
                                       std::span<const TranscriptRewritePreset> userPresets) {
    // Matching text outranks the stored id: if preset A is selected but the prompts equal those of
    // B, the answer is B.
    if (auto matched = Library::match(systemPrompt, userPromptTemplate, userPresets)) return matched->id;
    // Edited prompts match no preset, yet the id is kept as long as the library or the user's list
    // still has that preset.
    if (selected && Library::entry(*selected, userPresets)) return selected;
    return std::nullopt;
}

// Decodes a list element by element; a value that cannot be read as a list at all gives an empty
// list instead of failing the whole configuration.
template <class T>
std::vector<T> decodeKeepingValid(const nlohmann::json& value, std::string_view key) {
    std::expected<std::vector<T>, JsonDecodeError> list;
    {
        // The inner block ends this scope before record(key) runs below, so the key is not
        // recorded inside its own scope.
        JsonFallbacks::Within at(key);
        list = decodeJsonArrayKeepingValid<T>(value, [](std::size_t, const JsonDecodeError&) {});
    }
    if (list) return std::move(*list);
    JsonFallbacks::record(key);
    return {};
}

}  // namespace

const std::string& TranscriptProcessingConfiguration::defaultSystemPrompt() {
    static const std::string prompt = Library::defaultPreset().systemPrompt;
    return prompt;
}

const std::string& TranscriptProcessingConfiguration::defaultUserPromptTemplate() {
    static const std::string prompt = Library::defaultPreset().userPromptTemplate;
    return prompt;
}

const std::string& TranscriptProcessingConfiguration::builtinCleanupPrompt() {
    return Library::fallbackPreset().systemPrompt;
}

// Reads the two prompts directly and not through defaultValue(): building that value runs this
// function as a member initialiser, so the call would re-enter a static still being initialised.
// Only the library's own presets are searched, since the user list passed is empty.
std::optional<std::string> TranscriptProcessingConfiguration::defaultSelectedPresetID() {
    static const std::optional<std::string> id = [] {
        std::optional<std::string> out;
        if (auto matched = Library::match(defaultSystemPrompt(), defaultUserPromptTemplate(), {})) out = matched->id;
        return out;
    }();
    return id;
}

const TranscriptProcessingConfiguration& TranscriptProcessingConfiguration::defaultValue() {
    static const TranscriptProcessingConfiguration value{};
    return value;
}

TranscriptProcessingConfiguration TranscriptProcessingConfiguration::derivingSelectedPresetID() const {
    TranscriptProcessingConfiguration out = *this;
    if (!out.selectedPresetID)
        if (auto matched = Library::match(systemPrompt, userPromptTemplate, userPromptPresets)) out.selectedPresetID = matched->id;
    return out;
}

// isValid() compares this result with the original, so a limit tightened here also makes existing
// configurations outside it count as invalid.
TranscriptProcessingConfiguration TranscriptProcessingConfiguration::validated() const {
    TranscriptProcessingConfiguration out = *this;
    out.userPromptPresets = Library::normalizedUserPresets(userPromptPresets);
    // Needs the normalised list from the line above, so that the id cannot name a preset which
    // normalisation has just removed.
    out.selectedPresetID = presetIDFor(systemPrompt, userPromptTemplate, selectedPresetID, out.userPromptPresets);
    out.customModels = TextModelCatalog::normalizedCustomModels(customModels);
    // With limits of 64 and 8192, a value of 10 becomes 64 and 10000 becomes 8192.
    out.maxTokens = std::clamp(maxTokens, minimumMaxTokens, maximumMaxTokens);
    out.temperature = clampedSetting(temperature, 0, 2);
    out.topP = clampedSetting(topP, 0.05, 1);
    out.repetitionPenalty = clampedSetting(repetitionPenalty, 0.8, 2);
    out.timeout = clampedSetting(timeout, 5, 180);
    return out;
}

std::string TranscriptProcessingConfiguration::renderedUserPrompt(std::string_view transcript) const {
    const std::string_view prompt = userPromptTemplate;
    // The template is used untrimmed here. For example, "Fix: {{transcript}}!" with the transcript
    // "a b" gives "Fix: a b!".
    if (prompt.find(transcriptPlaceholder) != std::string_view::npos) {
        std::string out;
        std::size_t from = 0;
        for (auto at = prompt.find(transcriptPlaceholder); at != std::string_view::npos;
             at = prompt.find(transcriptPlaceholder, from)) {
            out.append(prompt.substr(from, at - from));
            out.append(transcript);
            // Continues behind the placeholder in the template, never in the output; this ends the
            // loop and keeps inserted text from being searched.
            from = at + transcriptPlaceholder.size();
        }
        out.append(prompt.substr(from));
        return out;
    }
    // Without a placeholder the transcript follows the trimmed template after a blank line: " Tidy
    // up " with "hi" gives "Tidy up", an empty line, then "hi". A blank template leaves the
    // transcript alone.
    std::string trimmed = Text::trimWhitespaceAndNewlines(prompt);
    if (trimmed.empty()) return std::string(transcript);
    trimmed += "\n\n";
    trimmed.append(transcript);
    return trimmed;
}

nlohmann::json TranscriptProcessingConfiguration::toJson() const {
    auto presets = nlohmann::json::array();
    for (const auto& preset : userPromptPresets) presets.push_back(preset.toJson());
    auto models = nlohmann::json::array();
    for (const auto& model : customModels) models.push_back(model.toJson());
    nlohmann::json out{
        {"enabled", enabled},
        {"backend", jsonEnum(backend)},
        {"modelID", modelID},
        {"api", api.toJson()},
        {"systemPrompt", systemPrompt},
        {"userPromptTemplate", userPromptTemplate},
        {"userPromptPresets", std::move(presets)},
        {"customModels", std::move(models)},
        {"maxTokens", maxTokens},
        {"temperature", jsonNumber(temperature)},
        {"topP", jsonNumber(topP)},
        {"repetitionPenalty", jsonNumber(repetitionPenalty)},
        {"timeout", jsonNumber(timeout)},
    };
    // The key is left out when no preset is selected, because fromJson() reads a present key
    // strictly as a string.
    if (selectedPresetID) out["selectedPresetID"] = *selectedPresetID;
    return out;
}

std::expected<TranscriptProcessingConfiguration, JsonDecodeError> TranscriptProcessingConfiguration::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TranscriptProcessingConfiguration out = defaultValue();
    // The default value carries the default preset's id. Were it kept, a file without this key but
    // with its own prompts would appear to have selected that preset, and the branch for the
    // built-in cleanup prompt below would not be reached.
    out.selectedPresetID.reset();
    reader->strict("enabled", out.enabled);
    reader->tolerant("backend", out.backend);
    reader->strict("modelID", out.modelID);
    reader->tolerant("api", out.api);
    reader->strict("systemPrompt", out.systemPrompt);
    reader->strict("userPromptTemplate", out.userPromptTemplate);
    if (const auto* presets = reader->find("userPromptPresets"))
        out.userPromptPresets = decodeKeepingValid<TranscriptRewritePreset>(*presets, "userPromptPresets");
    if (reader->has("selectedPresetID")) {
        // The field is optional, so the string is read into a local first. If that read fails, the
        // value stored here is discarded with the rest at the error check.
        std::string id;
        reader->strict("selectedPresetID", id);
        out.selectedPresetID = std::move(id);
    }
    if (const auto* models = reader->find("customModels"))
        out.customModels = decodeKeepingValid<TextModelSpec>(*models, "customModels");
    reader->strict("maxTokens", out.maxTokens);
    reader->strict("temperature", out.temperature);
    reader->strict("topP", out.topP);
    reader->strict("repetitionPenalty", out.repetitionPenalty);
    reader->strict("timeout", out.timeout);
    // The strict reads above don't return on failure; the reader holds the error until this one
    // check, which must come before the prompts are used.
    if (reader->error()) return std::unexpected(*reader->error());

    if (auto id = presetIDFor(out.systemPrompt, out.userPromptTemplate, out.selectedPresetID, out.userPromptPresets)) {
        out.selectedPresetID = std::move(id);
    } else if (out.systemPrompt == builtinCleanupPrompt()) {
        const auto& preset = Library::defaultPreset();
        out.systemPrompt = preset.systemPrompt;
        out.userPromptTemplate = preset.userPromptTemplate;
        out.selectedPresetID = preset.id;
    } else {
        // Drops an id whose preset no longer exists; the custom prompts stay as they were read.
        out.selectedPresetID.reset();
    }
    return out;
}

}  // namespace quorlane

// Mixes in each field that the defaulted operator== compares, so equal configurations hash
// equally. A new field should be added here too, or values differing only in it will collide.
std::size_t std::hash<quorlane::TranscriptProcessingConfiguration>::operator()(
    const quorlane::TranscriptProcessingConfiguration& value) const noexcept {
    std::hash<std::string> hashString;
    std::hash<double> hashDouble;
    std::size_t seed = std::hash<bool>{}(value.enabled);
    quorlane::hashCombine(seed, static_cast<std::size_t>(value.backend));
    quorlane::hashCombine(seed, hashString(value.modelID));
    quorlane::hashCombine(seed, std::hash<quorlane::APIEndpointConfig>{}(value.api));
    quorlane::hashCombine(seed, hashString(value.systemPrompt));
    quorlane::hashCombine(seed, hashString(value.userPromptTemplate));
    // Adding 1 keeps an id whose hash is 0 apart from having no id.
    quorlane::hashCombine(seed, value.selectedPresetID ? hashString(*value.selectedPresetID) + 1 : 0);
    for (const auto& preset : value.userPromptPresets)
        quorlane::hashCombine(seed, std::hash<quorlane::TranscriptRewritePreset>{}(preset));
    for (const auto& model : value.customModels) quorlane::hashCombine(seed, std::hash<quorlane::TextModelSpec>{}(model));
    quorlane::hashCombine(seed, std::hash<std::int64_t>{}(value.maxTokens));
    quorlane::hashCombine(seed, hashDouble(value.temperature));
    quorlane::hashCombine(seed, hashDouble(value.topP));
    quorlane::hashCombine(seed, hashDouble(value.repetitionPenalty));
    quorlane::hashCombine(seed, hashDouble(value.timeout));
    return seed;
}
