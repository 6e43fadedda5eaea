/*
 * Checks what the preset controls derive from a processing configuration and what configuration
 * each action hands back. Two small builders produce presets and configurations for the State
 * constructor. The first test reads selection, titles, summaries and warnings for prompts that
 * match a preset, differ from the selected one or belong to none, then chooses a preset again. The
 * second saves, updates and deletes user presets and checks the name rules of the editor. Results
 * are read from returned configurations, not from the state that produced them.
 */
#include <gtest/gtest.h>

#include "rewrite/TranscriptRewritePresetControlsState.hpp"
#include "base/Text.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane {
namespace rewrite_TranscriptRewritePresetControlsStateTests {

using State = TranscriptRewritePresetControlsState;

// The initialiser is positional, so it must follow the field order of the preset struct. Every
// preset made here shares the bare {{transcript}} template, so only the system prompt tells two of
// them apart.
TranscriptRewritePreset userPreset(std::string id, std::string name, std::string system,
                                   TranscriptRewriteIntensity intensity = TranscriptRewriteIntensity::balanced) {
    return {std::move(id), std::move(name), "my summary", TranscriptRewritePresetCategory::custom, intensity,
            std::move(system), "{{transcript}}", false};
}

// Uses the same template as userPreset, so a configuration matches a preset exactly when the
// system prompts are equal.
TranscriptProcessingConfiguration withPrompts(const std::string& system, std::optional<std::string> selected,
                                              std::vector<TranscriptRewritePreset> presets = {}) {
    TranscriptProcessingConfiguration configuration;
    configuration.systemPrompt = system;
    configuration.userPromptTemplate = "{{transcript}}";
    configuration.selectedPresetID = std::move(selected);
    configuration.userPromptPresets = std::move(presets);
    return configuration;
}

TEST(TranscriptRewritePresetControlsStateTests, DerivedTextsForMatchedModifiedAndCustomPrompts) {
    const auto& builtin = TranscriptRewritePresetLibrary::defaultPreset();
    TranscriptProcessingConfiguration matched;
    matched.systemPrompt = builtin.systemPrompt;
    matched.userPromptTemplate = builtin.userPromptTemplate;
    // The test sets no selected id, so the selection has to come from comparing both prompt texts
    // with the known presets.
    State onBuiltin(matched);
    EXPECT_EQ(onBuiltin.selection(), builtin.id);
    EXPECT_FALSE(onBuiltin.picker().modifiedTitle);
    EXPECT_EQ(onBuiltin.presetSummary(), builtin.summary);
    EXPECT_FALSE(onBuiltin.currentEntry());

    const auto mine = userPreset("rewrite.user.a", "Mine", "mine", TranscriptRewriteIntensity::transformative);
    State onUser(withPrompts("mine", std::nullopt, {mine}));
    ASSERT_TRUE(onUser.currentEntry());
    EXPECT_EQ(onUser.currentEntry()->id, "rewrite.user.a");
    EXPECT_TRUE(onUser.showsTransformWarning());
    const auto picker = onUser.picker();
    EXPECT_EQ(picker.sections.back().title, "My presets");
    // The item title joins name and intensity, so a user preset called Mine with transformative
    // intensity is listed as "Mine · Transformative".
    EXPECT_EQ(picker.sections.back().items.back().second, "Mine · Transformative");

    // The selected id still exists but its text is "mine", not "mine, edited". That gives the
    // modified state: the picker selects a special tag, while currentEntry still yields the preset
    // the text came from.
    State modified(withPrompts("mine, edited", "rewrite.user.a", {mine}));
    EXPECT_EQ(modified.selection(), State::modifiedTag);
    EXPECT_EQ(modified.picker().modifiedTitle, "Modified from Mine");
    EXPECT_EQ(modified.presetSummary(),
              "Modified from “Mine”. Save it as a new preset or restore the preset from the menu.");
    EXPECT_TRUE(modified.currentEntry());

    // No selection and a selection whose preset no longer exists must behave alike: with no origin
    // to name, the text counts as custom, and neither the tag nor an unknown id can be chosen.
    for (const auto& selected : {std::optional<std::string>{}, std::optional<std::string>("rewrite.gone")}) {
        State custom(withPrompts("free text", selected, {mine}));
        EXPECT_EQ(custom.modifiedTitle(), "Custom / unsaved");
        EXPECT_EQ(custom.presetSummary(),
                  "Custom prompt text. Select a preset to replace both prompt fields, or save this combination.");
        EXPECT_FALSE(custom.currentEntry());
        EXPECT_FALSE(custom.showsTransformWarning());
        EXPECT_FALSE(custom.choose(State::modifiedTag));
        EXPECT_FALSE(custom.choose("rewrite.gone"));
    }

    // Choosing a preset again restores both prompts.
    auto restored = modified.choose("rewrite.user.a");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->systemPrompt, "mine");
    EXPECT_EQ(restored->selectedPresetID, "rewrite.user.a");
}

TEST(TranscriptRewritePresetControlsStateTests, SavingUpdatingAndDeletingUserPresets) {
    const auto a = userPreset("rewrite.user.a", "Alpha", "alpha");
    const auto b = userPreset("rewrite.user.b", "Beta", "beta");
    State state(withPrompts("current", std::nullopt, {a, b}));

    const auto saved = state.savePreset(std::nullopt, "New", "desc", TranscriptRewriteIntensity::light);
    ASSERT_EQ(saved.userPromptPresets.size(), 3u);
    const auto& added = saved.userPromptPresets.back();
    // The 49 characters are the 13 of "rewrite.user." plus 36 generated ones.
    EXPECT_EQ(added.id.size(), 49u);
    EXPECT_TRUE(added.id.starts_with("rewrite.user."));
    EXPECT_EQ(added.id, Text::lowercased(added.id));
    EXPECT_EQ(added.systemPrompt, "current");
    EXPECT_EQ(saved.selectedPresetID, added.id);

    // An update keeps the id, takes the current prompts and moves the preset last.
    const auto updated = state.savePreset("rewrite.user.a", "Alpha", "new", TranscriptRewriteIntensity::balanced);
    ASSERT_EQ(updated.userPromptPresets.size(), 2u);
    EXPECT_EQ(updated.userPromptPresets[0].id, "rewrite.user.b");
    EXPECT_EQ(updated.userPromptPresets[1].id, "rewrite.user.a");
    EXPECT_EQ(updated.userPromptPresets[1].systemPrompt, "current");

    State selectedA(withPrompts("alpha", "rewrite.user.a", {a, b}));
    const auto deleted = selectedA.deletePreset("rewrite.user.a");
    ASSERT_EQ(deleted.userPromptPresets.size(), 1u);
    // Deleting the selected preset clears the selection but keeps the prompt text, so the user's
    // current wording is not lost.
    EXPECT_FALSE(deleted.selectedPresetID);
    EXPECT_EQ(deleted.systemPrompt, "alpha");

    // The editor for an update excludes the preset's own name; names compare trimmed, lower-cased.
    const auto seed = selectedA.editorSeed("rewrite.user.a");
    ASSERT_TRUE(seed.editing);
    EXPECT_EQ(seed.existingNames, std::set<std::string>{"beta"});
    EXPECT_TRUE(State::canSave(seed.existingNames, "Alpha"));
    EXPECT_FALSE(State::canSave(seed.existingNames, "  BETA "));
    EXPECT_TRUE(State::duplicateName(seed.existingNames, " beta"));
    // A blank name cannot be saved, yet it is not reported as a duplicate, so the two checks must
    // stay separate.
    EXPECT_FALSE(State::canSave(seed.existingNames, "  \n"));
    EXPECT_FALSE(State::duplicateName(seed.existingNames, "  \n"));
    const auto fresh = State(withPrompts("free", std::nullopt)).editorSeed(std::nullopt);
    EXPECT_EQ(fresh.intensity, TranscriptRewriteIntensity::balanced);
    EXPECT_TRUE(fresh.name.empty());
}

}  // namespace rewrite_TranscriptRewritePresetControlsStateTests
using namespace rewrite_TranscriptRewritePresetControlsStateTests;
}  // namespace quorlane
