/*
 * Derives what the preset controls display, and the configurations their actions produce, from one
 * stored configuration. The display starts from matchedPreset(), which compares the prompt text
 * itself; only when that fails does selectedPresetID tell which preset the text came from. No
 * method here changes the object: actions edit a copy and return it, so a caller needs a new state
 * built from the result to see its effect.
 */
#include "rewrite/TranscriptRewritePresetControlsState.hpp"

#include "base/EnumNames.hpp"
#include "base/Text.hpp"
#include "base/UUID.hpp"
#include "rewrite/TranscriptRewritePresetCategory.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane {

TranscriptRewritePresetControlsState::TranscriptRewritePresetControlsState(
    TranscriptProcessingConfiguration configuration)
    : configuration_(std::move(configuration)) {}

std::optional<TranscriptRewritePreset> TranscriptRewritePresetControlsState::matchedPreset() const {
    return TranscriptRewritePresetLibrary::match(configuration_.systemPrompt, configuration_.userPromptTemplate,
                                                 configuration_.userPromptPresets);
}

// The stored id matters only once the prompts match no preset. If that id no longer resolves, the
// result is none and the controls fall back to their "Custom" wording.
std::optional<TranscriptRewritePreset> TranscriptRewritePresetControlsState::contextualPreset() const {
    if (auto matched = matchedPreset()) return matched;
    if (!configuration_.selectedPresetID) return std::nullopt;
    return TranscriptRewritePresetLibrary::entry(*configuration_.selectedPresetID, configuration_.userPromptPresets);
}

// The matched preset's id takes precedence, so prompts equal to a built-in's give none even when
// selectedPresetID names a user preset.
std::optional<TranscriptRewritePreset> TranscriptRewritePresetControlsState::currentEntry() const {
    std::optional<std::string> id;
    if (auto matched = matchedPreset()) {
        id = matched->id;
    } else {
        id = configuration_.selectedPresetID;
    }
    if (!id) return std::nullopt;
    auto preset = TranscriptRewritePresetLibrary::entry(*id, configuration_.userPromptPresets);
    if (!preset || preset->builtin) return std::nullopt;
    return preset;
}

std::string TranscriptRewritePresetControlsState::presetSummary() const {
    if (auto matched = matchedPreset()) return matched->summary;
    if (auto contextual = contextualPreset()) {
        return "Modified from “" + contextual->name + "”. Save it as a new preset or restore the preset from the menu.";
    }
    return "Custom prompt text. Select a preset to replace both prompt fields, or save this combination.";
}

std::string TranscriptRewritePresetControlsState::modifiedTitle() const {
    if (auto contextual = contextualPreset()) return "Modified from " + contextual->name;
    return "Custom / unsaved";
}

std::string TranscriptRewritePresetControlsState::selection() const {
    if (auto matched = matchedPreset()) return matched->id;
    return std::string(modifiedTag);
}

TranscriptRewritePresetControlsState::Picker TranscriptRewritePresetControlsState::picker() const {
    Picker picker;
    // Set on the same condition that makes selection() return modifiedTag, so a picker with that
    // tag selected has a title for it.
    if (!matchedPreset()) picker.modifiedTitle = modifiedTitle();
    const auto presets = TranscriptRewritePresetLibrary::all(configuration_.userPromptPresets);
    for (const auto category : allCases<TranscriptRewritePresetCategory>()) {
        PickerSection section{std::string(displayName(category)), {}};
        for (const auto& preset : presets) {
            if (preset.category != category) continue;
            section.items.emplace_back(preset.id, preset.name + " · " + std::string(displayName(preset.intensity)));
        }
        // Empty categories get no section, so "My presets" is absent until a user preset exists.
        if (!section.items.empty()) picker.sections.push_back(std::move(section));
    }
    picker.selection = selection();
    return picker;
}

bool TranscriptRewritePresetControlsState::showsTransformWarning() const {
    // Going through the contextual preset keeps the warning up after the user edits a
    // transformative preset's prompts.
    const auto contextual = contextualPreset();
    return contextual && contextual->intensity == TranscriptRewriteIntensity::transformative;
}

std::optional<TranscriptProcessingConfiguration> TranscriptRewritePresetControlsState::choose(std::string_view id) const {
    if (id == modifiedTag) return std::nullopt;
    const auto preset = TranscriptRewritePresetLibrary::entry(id, configuration_.userPromptPresets);
    if (!preset) return std::nullopt;
    // The three fields change together: the texts let matchedPreset() succeed next time, and the
    // id lets contextualPreset() name the origin after later edits.
    auto copy = configuration_;
    copy.systemPrompt = preset->systemPrompt;
    copy.userPromptTemplate = preset->userPromptTemplate;
    copy.selectedPresetID = preset->id;
    return copy;
}

TranscriptRewritePresetControlsState::EditorSeed TranscriptRewritePresetControlsState::editorSeed(
    const std::optional<std::string>& editingPresetID) const {
    EditorSeed seed;
    if (editingPresetID) {
        seed.editing = TranscriptRewritePresetLibrary::entry(*editingPresetID, configuration_.userPromptPresets);
    }
    for (const auto& preset : configuration_.userPromptPresets) {
        // Without this skip, keeping the edited preset's own name would count as a duplicate.
        // Editing "Email" beside "Notes" gives the set {"notes"}.
        if (seed.editing && preset.id == seed.editing->id) continue;
        seed.existingNames.insert(Text::lowercased(preset.name));
    }
    if (seed.editing) {
        seed.name = seed.editing->name;
        seed.summary = seed.editing->summary;
        seed.intensity = seed.editing->intensity;
    } else if (auto contextual = contextualPreset()) {
        seed.intensity = contextual->intensity;
    }
    return seed;
}

TranscriptProcessingConfiguration TranscriptRewritePresetControlsState::savePreset(
    const std::optional<std::string>& editingPresetID, const std::string& name, const std::string& summary,
    TranscriptRewriteIntensity intensity, const std::function<std::string()>& newID) const {
    const std::string id = editingPresetID ? *editingPresetID : (newID ? newID() : newUserPresetID());
    auto copy = configuration_;
    // Erasing and then appending means an updated preset moves to the end of the list. For a new
    // id nothing is erased.
    std::erase_if(copy.userPromptPresets, [&](const TranscriptRewritePreset& preset) { return preset.id == id; });
    // The prompts come from the configuration, so saving stores whatever the two prompt fields
    // hold now, also when only the name was edited.
    copy.userPromptPresets.push_back({id, name, summary, TranscriptRewritePresetCategory::custom, intensity,
                                      copy.systemPrompt, copy.userPromptTemplate, false});
    copy.userPromptPresets = TranscriptRewritePresetLibrary::normalizedUserPresets(copy.userPromptPresets);
    copy.selectedPresetID = id;
    return copy;
}

TranscriptProcessingConfiguration TranscriptRewritePresetControlsState::deletePreset(std::string_view id) const {
    auto copy = configuration_;
    std::erase_if(copy.userPromptPresets, [&](const TranscriptRewritePreset& preset) { return preset.id == id; });
    // The prompt texts stay as they are. With no selection the comparison is false, since an empty
    // optional equals no value.
    if (copy.selectedPresetID == id) copy.selectedPresetID.reset();
    return copy;
}

bool TranscriptRewritePresetControlsState::duplicateName(const std::set<std::string>& existingNames,
                                                        std::string_view name) {
    // The set holds lowercased names, so the typed name gets the same treatment: "  NOTES "
    // becomes "notes" and is found.
    return existingNames.contains(Text::lowercased(Text::trimWhitespaceAndNewlines(name)));
}

bool TranscriptRewritePresetControlsState::canSave(const std::set<std::string>& existingNames, std::string_view name) {
    // A name of only whitespace trims to nothing and can't be saved.
    return !Text::trimWhitespaceAndNewlines(name).empty() && !duplicateName(existingNames, name);
}

std::string TranscriptRewritePresetControlsState::newUserPresetID() {
    return std::string(userPresetPrefix) + Text::lowercased(UUID::random().uuidString());
}

}  // namespace quorlane
