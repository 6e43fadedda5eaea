#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptRewritePreset.hpp"

namespace quorlane {

// What the rewrite preset controls show and do for one configuration: the picker, the preset the
// prompts are (or were last taken from), the summary line, and saving, updating and deleting the
// user's own presets. Every value is derived afresh from the configuration; every action returns
// the whole new configuration for the caller to report.
class TranscriptRewritePresetControlsState {
public:
    static constexpr std::string_view modifiedTag = "rewrite.modified";
    static constexpr std::string_view userPresetPrefix = "rewrite.user.";

    struct PickerSection {
        std::string title;  // the category's display name
        std::vector<std::pair<std::string, std::string>> items;  // id, "name · intensity"
    };
    struct Picker {
        std::optional<std::string> modifiedTitle;  // present when no preset matches
        std::vector<PickerSection> sections;
        std::string selection;  // an id, or modifiedTag
    };
    // What the editor sheet starts from.
    struct EditorSeed {
        std::optional<TranscriptRewritePreset> editing;
        std::set<std::string> existingNames;  // lowercased names of the other user presets
        std::string name;
        std::string summary;
        TranscriptRewriteIntensity intensity = TranscriptRewriteIntensity::balanced;
    };

    explicit TranscriptRewritePresetControlsState(TranscriptProcessingConfiguration configuration);

    std::optional<TranscriptRewritePreset> matchedPreset() const;
    std::optional<TranscriptRewritePreset> contextualPreset() const;
    // The user preset Update and Delete act on.
    std::optional<TranscriptRewritePreset> currentEntry() const;
    std::string presetSummary() const;
    std::string modifiedTitle() const;
    std::string selection() const;
    Picker picker() const;
    bool showsTransformWarning() const;

    // None when nothing changes (the modified tag, an unknown id).
    std::optional<TranscriptProcessingConfiguration> choose(std::string_view id) const;
    EditorSeed editorSeed(const std::optional<std::string>& editingPresetID) const;
    // `newID` makes the id of a new preset (tests fix it).
    TranscriptProcessingConfiguration savePreset(const std::optional<std::string>& editingPresetID,
                                                 const std::string& name, const std::string& summary,
                                                 TranscriptRewriteIntensity intensity,
                                                 const std::function<std::string()>& newID = {}) const;
    TranscriptProcessingConfiguration deletePreset(std::string_view id) const;

    // The editor's save rule: a trimmed, lowercased name another user preset already has.
    static bool duplicateName(const std::set<std::string>& existingNames, std::string_view name);
    static bool canSave(const std::set<std::string>& existingNames, std::string_view name);
    static std::string newUserPresetID();

private:
    TranscriptProcessingConfiguration configuration_;
};

}  // namespace quorlane
