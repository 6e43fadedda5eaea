#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/TranscriptRewritePreset.hpp"

namespace quorlane {

// The built-in rewrite presets (the bundled catalogue, read and checked once) and the lookups
// over them and the user's own presets.
namespace TranscriptRewritePresetLibrary {

inline constexpr std::string_view defaultID = "rewrite.faithful-cleanup";
inline constexpr int supportedSchemaVersion = 2;

// Why a catalogue was refused; a catalogue is taken whole or not at all.
struct CatalogError {
    enum class Kind {
        unsupportedSchemaVersion,      // number: the version found
        invalidField,                  // id, field
        invalidCategory,               // id
        insufficientExamples,          // id
        invalidExample,                // id, number: index from 0, field
        duplicateID,                   // id
        duplicateName,                 // name (in `id`)
        missingTranscriptPlaceholder,  // id
        missingDefaultPreset,          // id
        missingResource,
        emptyCatalog,
        undecodable,                   // field: what the JSON decoder said
    };

    Kind kind;
    std::string id;
    std::string field;
    std::int64_t number = 0;

    static CatalogError unsupportedSchemaVersion(std::int64_t version) {
        return {Kind::unsupportedSchemaVersion, {}, {}, version};
    }
    static CatalogError invalidField(std::string id, std::string field) {
        return {Kind::invalidField, std::move(id), std::move(field)};
    }
    static CatalogError invalidCategory(std::string id) { return {Kind::invalidCategory, std::move(id), {}}; }
    static CatalogError insufficientExamples(std::string id) { return {Kind::insufficientExamples, std::move(id), {}}; }
    static CatalogError invalidExample(std::string id, std::int64_t index, std::string field) {
        return {Kind::invalidExample, std::move(id), std::move(field), index};
    }
    static CatalogError duplicateID(std::string id) { return {Kind::duplicateID, std::move(id), {}}; }
    static CatalogError duplicateName(std::string name) { return {Kind::duplicateName, std::move(name), {}}; }
    static CatalogError missingTranscriptPlaceholder(std::string id) {
        return {Kind::missingTranscriptPlaceholder, std::move(id), {}};
    }
    static CatalogError missingDefaultPreset(std::string id) { return {Kind::missingDefaultPreset, std::move(id), {}}; }
    static CatalogError missingResource() { return {Kind::missingResource, {}, {}}; }
    static CatalogError emptyCatalog() { return {Kind::emptyCatalog, {}, {}}; }
    static CatalogError undecodable(std::string reason) { return {Kind::undecodable, {}, std::move(reason)}; }

    std::string description() const;
    bool operator==(const CatalogError&) const = default;
};

// The catalogue's presets, checked and with their system prompts composed, in catalogue order.
[[nodiscard]]
std::expected<std::vector<TranscriptRewritePreset>, CatalogError> decodeBundledCatalog(std::string_view bytes);

// What the built-ins become for a catalogue's bytes (none: the resource is missing). A refused
// catalogue is logged and replaced by the fixed fallback preset alone.
std::vector<TranscriptRewritePreset> loadBuiltins(std::optional<std::string_view> catalog);

// The fixed preset used when the catalogue has no default preset of its own.
const TranscriptRewritePreset& fallbackPreset();

// The bundled catalogue's presets, loaded on first use and kept for the process.
const std::vector<TranscriptRewritePreset>& builtins();
// The built-in preset with `defaultID`, else the fallback preset; fixed on first use.
const TranscriptRewritePreset& defaultPreset();

// The user's presets cleaned: ids, names and summaries trimmed; blank ids or names and ids of
// built-in presets dropped; repeated ids collapse into the first position with the last
// content; every kept preset is `custom` and not built in.
std::vector<TranscriptRewritePreset> normalizedUserPresets(std::span<const TranscriptRewritePreset> userPresets);

// The built-in presets followed by the normalised user presets.
std::vector<TranscriptRewritePreset> all(std::span<const TranscriptRewritePreset> userPresets);
// The first preset of all(userPresets) with exactly this id (the query is not trimmed).
std::optional<TranscriptRewritePreset> entry(std::string_view id, std::span<const TranscriptRewritePreset> userPresets);
// The first preset of all(userPresets) whose two prompts equal these exactly.
std::optional<TranscriptRewritePreset> match(std::string_view systemPrompt, std::string_view userPromptTemplate,
                                             std::span<const TranscriptRewritePreset> userPresets);

}  // namespace TranscriptRewritePresetLibrary

}  // namespace quorlane
