/*
 * Supplies the rewrite presets: built-ins decoded from the bundled JSON catalogue, and the user's
 * own, cleaned up on each call. Catalogue bytes pass through JSON parsing, a lenient structural
 * decode and strict validation, which also composes the full system prompt. One bad entry rejects
 * the whole catalogue, and a single hard-coded preset then takes its place. The result is built
 * once, on first use of builtins(), and shared for the life of the program. Lookups by id or by
 * prompt text search the built-ins first, then the normalized user presets.
 */
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

#include <map>
#include <set>
#include <utility>

#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "rewrite/TranscriptRewritePresetsResource.hpp"

namespace quorlane::TranscriptRewritePresetLibrary {

namespace {

constexpr std::string_view transcriptPlaceholder = "{{transcript}}";

// A before/after pair that ends up in the composed system prompt. Both keys are required here;
// whether the texts are usable is left to validatedPreset().
struct CatalogExample {
    std::string before;
    std::string after;

    [[nodiscard]] static std::expected<CatalogExample, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        CatalogExample out;
        reader->required("before", out.before);
        reader->required("after", out.after);
        return reader->finish(out);
    }
};

// One catalogue entry as written; the keys that validation insists on may still be missing here.
struct CatalogEntry {
    std::string id;
    std::string name;
    std::string summary;
    TranscriptRewritePresetCategory category = TranscriptRewritePresetCategory::cleanup;
    // Optional so that a missing key can be told apart from a value; validatedPreset() then
    // reports it with the preset's id and the field's name instead of as a general decoding
    // failure. The same goes for the template and the examples below.
    std::optional<TranscriptRewriteIntensity> intensity;
    std::string systemPrompt;
    std::optional<std::string> userPromptTemplate;
    std::optional<std::vector<CatalogExample>> examples;

    [[nodiscard]] static std::expected<CatalogEntry, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        CatalogEntry out;
        reader->required("id", out.id);
        reader->required("name", out.name);
        reader->required("summary", out.summary);
        reader->required("category", out.category);
        // The has() test comes first because reading straight into a plain value would hide
        // whether the key was there. A key that is present must still hold a valid value.
        if (reader->has("intensity")) {
            TranscriptRewriteIntensity intensity{};
            reader->strict("intensity", intensity);
            out.intensity = intensity;
        }
        reader->required("systemPrompt", out.systemPrompt);
        if (reader->has("userPromptTemplate")) {
            std::string userPromptTemplate;
            reader->strict("userPromptTemplate", userPromptTemplate);
            out.userPromptTemplate = std::move(userPromptTemplate);
        }
        if (reader->has("examples")) {
            std::vector<CatalogExample> examples;
            reader->strict("examples", examples);
            out.examples = std::move(examples);
        }
        // The reads above are not checked one by one; finish() gives either the filled entry or
        // the decoding error.
        return reader->finish(std::move(out));
    }
};

struct Catalog {
    std::int64_t schemaVersion = 0;
    std::vector<CatalogEntry> presets;

    [[nodiscard]] static std::expected<Catalog, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        Catalog out;
        reader->required("schemaVersion", out.schemaVersion);
        reader->required("presets", out.presets);
        return reader->finish(std::move(out));
    }
};

// Builds the system prompt in a fixed order: preset facts, intensity directive, general limits,
// the catalogue's contract, then numbered examples. Choosing a preset copies this text into the
// configuration and match() compares it exactly, so changing even one character here makes
// configurations with the earlier text show as modified.
std::string composedSystemPrompt(const std::string& name, TranscriptRewritePresetCategory category,
                                 const std::string& summary, TranscriptRewriteIntensity intensity,
                                 const std::string& contract, const std::vector<CatalogExample>& examples) {
    std::string out = "TRANSFORMATION CONTROL\nPreset: " + name;
    out += "\nCategory: ";
    out += displayName(category);
    out += "\nGoal: " + summary;
    out += "\nRewrite intensity: " + Text::uppercased(displayName(intensity));
    out += "\nIntensity meaning: ";
    out += modelDirective(intensity);
    out +=
        "\nDo not infer missing facts, silently resolve ambiguity, or make unstated assumptions. Apply only the "
        "transformation contract below.\n\nTRANSFORMATION CONTRACT\n";
    out += contract;
    out +=
        "\n\nTRANSFORMATION EXAMPLES\nThese examples demonstrate what to change and how to change it. They are "
        "illustrative, not exhaustive. Generalize the same transformation behavior to new transcripts while obeying "
        "the factual and semantic constraints above.\n\n";
    for (std::size_t i = 0; i < examples.size(); ++i) {
        // The blank line goes between examples only, so the prompt ends with the last "After" text
        // and no trailing newlines.
        if (i > 0) out += "\n\n";
        // Numbering starts at one: index 0 is headed "Example 1".
        out += "Example " + std::to_string(i + 1);
        out += "\nBefore: " + Text::trimWhitespaceAndNewlines(examples[i].before);
        out += "\nAfter: " + Text::trimWhitespaceAndNewlines(examples[i].after);
    }
    return out;
}

// Checks one entry and turns it into a built-in preset, stopping at the first problem. The two
// sets are shared across the whole catalogue and grow with each call, which is how a repeat is
// noticed; they must start empty for each decode.
[[nodiscard]]
std::expected<TranscriptRewritePreset, CatalogError> validatedPreset(const CatalogEntry& entry,
                                                                      std::set<std::string>& seenIDs,
                                                                      std::set<std::string>& seenNames) {
    const std::string id = Text::trimWhitespaceAndNewlines(entry.id);
    // An id or name with surrounding whitespace is refused, not trimmed, so " rewrite.x" fails.
    // Summary and contract below are trimmed instead and fail only when nothing is left.
    if (id != entry.id || id.empty() || !id.starts_with("rewrite.")) return std::unexpected(CatalogError::invalidField(id, "id"));
    const std::string name = Text::trimWhitespaceAndNewlines(entry.name);
    if (name != entry.name || name.empty()) return std::unexpected(CatalogError::invalidField(id, "name"));
    const std::string summary = Text::trimWhitespaceAndNewlines(entry.summary);
    if (summary.empty()) return std::unexpected(CatalogError::invalidField(id, "summary"));
    const std::string contract = Text::trimWhitespaceAndNewlines(entry.systemPrompt);
    if (contract.empty()) return std::unexpected(CatalogError::invalidField(id, "systemPrompt"));
    // The custom group belongs to the user's presets, so a built-in in it would be listed among
    // them.
    if (entry.category == TranscriptRewritePresetCategory::custom) return std::unexpected(CatalogError::invalidCategory(id));
    if (!entry.intensity) return std::unexpected(CatalogError::invalidField(id, "intensity"));
    // insert() reports false in second when the id is already present, so the test and the
    // registration are one step.
    if (!seenIDs.insert(id).second) return std::unexpected(CatalogError::duplicateID(id));
    // Names are compared in folded form, so two that differ only in what the folding removes count
    // as the same. The error carries the name as written.
    if (!seenNames.insert(Text::matchFolded(name)).second)
        return std::unexpected(CatalogError::duplicateName(name));
    if (!entry.userPromptTemplate || Text::isBlank(*entry.userPromptTemplate))
        return std::unexpected(CatalogError::invalidField(id, "userPromptTemplate"));
    // The template must have a place for the transcript; without the placeholder the prompt would
    // carry none of the user's text.
    if (entry.userPromptTemplate->find(transcriptPlaceholder) == std::string::npos)
        return std::unexpected(CatalogError::missingTranscriptPlaceholder(id));
    if (!entry.examples || entry.examples->size() < 2) return std::unexpected(CatalogError::insufficientExamples(id));
    for (std::size_t i = 0; i < entry.examples->size(); ++i) {
        const auto& example = (*entry.examples)[i];
        const std::string before = Text::trimWhitespaceAndNewlines(example.before);
        const std::string after = Text::trimWhitespaceAndNewlines(example.after);
        const auto index = static_cast<std::int64_t>(i);
        if (before.empty()) return std::unexpected(CatalogError::invalidExample(id, index, "before"));
        // Both sides are compared after trimming, so a pair such as "hello " and "hello" is
        // refused: it would demonstrate no change. The fault is put on "after".
        if (after.empty() || after == before) return std::unexpected(CatalogError::invalidExample(id, index, "after"));
    }
    return TranscriptRewritePreset{
        .id = id,
        .name = name,
        .summary = summary,
        .category = entry.category,
        .intensity = *entry.intensity,
        .systemPrompt = composedSystemPrompt(name, entry.category, summary, *entry.intensity, contract, *entry.examples),
        .userPromptTemplate = *entry.userPromptTemplate,
        .builtin = true,
    };
}

}  // namespace

// What the members mean depends on the kind: number is a schema version or a zero-based example
// index, and field is a key name or, for undecodable, the whole message.
std::string CatalogError::description() const {
    switch (kind) {
        case Kind::unsupportedSchemaVersion: return "unsupported schemaVersion " + std::to_string(number);
        case Kind::invalidField: return "preset " + id + " has an invalid " + field;
        case Kind::invalidCategory: return "preset " + id + " cannot use the custom category";
        case Kind::insufficientExamples: return "preset " + id + " must contain at least two examples";
        case Kind::invalidExample:
            // Adding one matches the numbering in the composed prompt: index 1 reads as "example
            // 2".
            return "preset " + id + " example " + std::to_string(number + 1) + " has an invalid " + field;
        case Kind::duplicateID: return "duplicate preset id " + id;
        // Here id holds the repeated name, not a preset id.
        case Kind::duplicateName: return "duplicate preset name " + id;
        case Kind::missingTranscriptPlaceholder: return "preset " + id + " template must contain {{transcript}}";
        case Kind::missingDefaultPreset: return "catalog is missing default preset " + id;
        case Kind::missingResource: return "TranscriptRewritePresets.json is missing";
        case Kind::emptyCatalog: return "catalog contains no presets";
        case Kind::undecodable: return field;
    }
    std::unreachable();
}

// Decodes and validates a whole catalogue, all or nothing, keeping the presets in catalogue order.
// The schema version is checked only after the structural decode, so a catalogue of another
// version whose shape also differs is reported as undecodable.
std::expected<std::vector<TranscriptRewritePreset>, CatalogError> decodeBundledCatalog(std::string_view bytes) {
    auto json = parseJson(bytes);
    if (!json) return std::unexpected(CatalogError::undecodable(json.error().describe()));
    auto catalog = Catalog::fromJson(*json);
    if (!catalog) return std::unexpected(CatalogError::undecodable(catalog.error().describe()));
    if (catalog->schemaVersion != supportedSchemaVersion)
        return std::unexpected(CatalogError::unsupportedSchemaVersion(catalog->schemaVersion));
    if (catalog->presets.empty()) return std::unexpected(CatalogError::emptyCatalog());

    std::set<std::string> seenIDs;
    std::set<std::string> seenNames;
    std::vector<TranscriptRewritePreset> presets;
    presets.reserve(catalog->presets.size());
    for (const auto& entry : catalog->presets) {
        auto preset = validatedPreset(entry, seenIDs, seenNames);
        if (!preset) return std::unexpected(preset.error());
        presets.push_back(std::move(*preset));
    }
    // An id enters seenIDs before its entry is fully checked, but a failing entry has already
    // ended the function, so each id found here belongs to an accepted preset.
    if (!seenIDs.contains(std::string(defaultID)))
        return std::unexpected(CatalogError::missingDefaultPreset(std::string(defaultID)));
    return presets;
}

// Never fails outward: a null catalogue or a rejected one is logged and replaced by a list holding
// just the fallback. Callers can therefore rely on at least one preset, and on one with defaultID.
std::vector<TranscriptRewritePreset> loadBuiltins(std::optional<std::string_view> catalog) {
    auto presets = catalog ? decodeBundledCatalog(*catalog)
                           : std::expected<std::vector<TranscriptRewritePreset>, CatalogError>(
                                 std::unexpected(CatalogError::missingResource()));
    if (presets) return std::move(*presets);
    Log::app().error("failed to load bundled transcript rewrite presets: {}", presets.error().description());
    return {fallbackPreset()};
}

const TranscriptRewritePreset& fallbackPreset() {
    static const TranscriptRewritePreset preset{
        .id = std::string(defaultID),
        .name = "Faithful cleanup",
        .summary = "Correct clear transcription, grammar, punctuation, and repetition while preserving voice.",
        .category = TranscriptRewritePresetCategory::cleanup,
        .intensity = TranscriptRewriteIntensity::light,
        .systemPrompt =
            "You revise speech-to-text transcripts. Preserve the speaker's intended meaning, facts, names, numbers, "
            "tone, and level of certainty. Correct only clear transcription mistakes, grammar, punctuation, "
            "formatting, and accidental semantic repetition. Do not add facts, explanations, headings, quotation "
            "marks, or commentary. Put only the complete final transcript in the transcript field required by "
            "Quorlane's response protocol. If no change is needed, return the original transcript unchanged in "
            "that field.",
        .userPromptTemplate =
            "Rewrite the transcript below only when necessary.\n"
            "Return the result using the required JSON response protocol.\n\n"
            "{{transcript}}",
        .builtin = true,
    };
    return preset;
}

const std::vector<TranscriptRewritePreset>& builtins() {
    // A function-local static is initialized once, even when several threads arrive together, so
    // the catalogue is parsed and a failure logged a single time.
    static const std::vector<TranscriptRewritePreset> presets = loadBuiltins(bundledTranscriptRewritePresetsJSON());
    return presets;
}

const TranscriptRewritePreset& defaultPreset() {
    // The reference points into the static list or at the static fallback, both of which outlive
    // the callers. Since loadBuiltins() yields a list with defaultID either way, the fallback
    // return is only a backstop.
    static const TranscriptRewritePreset& preset = []() -> const TranscriptRewritePreset& {
        for (const auto& candidate : builtins())
            if (candidate.id == defaultID) return candidate;
        return fallbackPreset();
    }();
    return preset;
}

// Returns the user's presets in the form the other functions rely on: trimmed id, name and
// summary, category custom, builtin false. Entries with a blank id or name are dropped, and so are
// those with a built-in's id, so a user preset can't replace a built-in.
std::vector<TranscriptRewritePreset> normalizedUserPresets(std::span<const TranscriptRewritePreset> userPresets) {
    std::set<std::string, std::less<>> builtinIDs;
    for (const auto& preset : builtins()) builtinIDs.insert(preset.id);
    std::vector<TranscriptRewritePreset> out;
    std::map<std::string, std::size_t, std::less<>> positions;
    for (const auto& preset : userPresets) {
        std::string id = Text::trimWhitespaceAndNewlines(preset.id);
        std::string name = Text::trimWhitespaceAndNewlines(preset.name);
        if (id.empty() || name.empty() || builtinIDs.contains(id)) continue;
        TranscriptRewritePreset kept{
            .id = id,
            .name = std::move(name),
            .summary = Text::trimWhitespaceAndNewlines(preset.summary),
            .category = TranscriptRewritePresetCategory::custom,
            .intensity = preset.intensity,
            .systemPrompt = preset.systemPrompt,
            .userPromptTemplate = preset.userPromptTemplate,
            .builtin = false,
        };
        // For a repeated id the later entry wins but takes the earlier one's place. Ids a, b, a
        // give two presets: the second a at index 0, then b at index 1.
        if (auto it = positions.find(id); it != positions.end()) {
            out[it->second] = std::move(kept);
        } else {
            // size() is read before the push, so it is the index the new preset is about to get.
            // The id can be moved now because kept already has its own copy.
            positions.emplace(std::move(id), out.size());
            out.push_back(std::move(kept));
        }
    }
    return out;
}

std::vector<TranscriptRewritePreset> all(std::span<const TranscriptRewritePreset> userPresets) {
    std::vector<TranscriptRewritePreset> out = builtins();
    auto users = normalizedUserPresets(userPresets);
    // The normalized list is a local about to go away, so its strings are moved; the built-ins
    // were copied, leaving the shared list untouched.
    out.insert(out.end(), std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
    return out;
}

// Takes the id as given, without trimming, and returns a copy that the caller owns. User presets
// are normalized only if no built-in has the id.
std::optional<TranscriptRewritePreset> entry(std::string_view id, std::span<const TranscriptRewritePreset> userPresets) {
    for (const auto& preset : builtins())
        if (preset.id == id) return preset;
    for (auto& preset : normalizedUserPresets(userPresets))
        if (preset.id == id) return std::move(preset);
    return std::nullopt;
}

// Finds a preset by its two prompt texts, both of which must be equal in full; id and name play no
// part. If several share the same texts, the first built-in wins, then the first user preset in
// normalized order.
std::optional<TranscriptRewritePreset> match(std::string_view systemPrompt, std::string_view userPromptTemplate,
                                             std::span<const TranscriptRewritePreset> userPresets) {
    auto matches = [&](const TranscriptRewritePreset& preset) {
        return preset.systemPrompt == systemPrompt && preset.userPromptTemplate == userPromptTemplate;
    };
    for (const auto& preset : builtins())
        if (matches(preset)) return preset;
    for (auto& preset : normalizedUserPresets(userPresets))
        if (matches(preset)) return std::move(preset);
    return std::nullopt;
}

}  // namespace quorlane::TranscriptRewritePresetLibrary
