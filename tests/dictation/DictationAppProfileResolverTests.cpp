/*
 * Checks how a dictation configuration is adapted to the application that receives the text. Each
 * test builds a base configuration with a list of profiles, resolves it against a target, and
 * reads back the resulting configuration together with the id and name of the applied profile.
 * Profiles are tried in list order, one at most is applied, and the result is validated whether or
 * not one matched.
 */
#include <gtest/gtest.h>

#include "dictation/DictationAppProfileResolver.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane {
namespace dictation_DictationAppProfileResolverTests {

using Profile = DictationAppProfile;
using Match = DictationAppProfile::Match;
using Overrides = DictationAppProfile::Overrides;
using RewriteBackend = TranscriptProcessingConfiguration::Backend;
using std::nullopt;

// The random id makes two profiles unequal even when built from the same arguments, so an expected
// result has to reuse the same object rather than build a second one.
Profile profile(std::string name, Match match, Overrides overrides = {}, bool enabled = true) {
    Profile p;
    p.id = UUID::random();
    p.name = std::move(name);
    p.enabled = enabled;
    p.match = std::move(match);
    p.overrides = std::move(overrides);
    return p;
}

const DictationTargetContext editor{"org.gnome.TextEditor", "Text Editor"};

// A base with values that validation changes, so every path shows that it validates.
SpeechToTextConfiguration baseWith(std::vector<Profile> profiles) {
    // Validation turns the 900 below into 300, so a resolve path that returned the configuration
    // unvalidated would show up in that one field.
    auto base = SpeechToTextConfiguration::defaultValue();
    base.language = "en-US";
    base.transcriptRecoveryWindow = 900;
    base.appProfiles = std::move(profiles);
    return base;
}

TEST(DictationAppProfileResolver, NoTargetOrNoMatchGivesTheValidatedBase) {
    const auto base = baseWith({profile("Editor", Match{"org.gnome.TextEditor", nullopt}, {.hyperMode = false}),
                                profile(" ", Match{nullopt, "Text Editor"})});
    // An absent target and a target that neither profile matches must give the same result, with
    // no profile reported.
    for (const auto& target : {std::optional<DictationTargetContext>{}, std::optional(DictationTargetContext{"x", "y"})}) {
        const auto resolved = DictationAppProfileResolver::resolve(base, target);
        EXPECT_EQ(resolved.configuration, base.validated());
        EXPECT_EQ(resolved.configuration.transcriptRecoveryWindow, 300);
        EXPECT_EQ(resolved.configuration.appProfiles.size(), 1u);  // the blank name is dropped
        EXPECT_EQ(resolved.profileID, nullopt);
        EXPECT_EQ(resolved.profileName, nullopt);
    }
}

// All three profiles match the editor. The disabled one is passed over, the second is taken by
// name despite case and spaces, and the third is never merged in: its live partial transcription
// stays off in the result.
TEST(DictationAppProfileResolver, TheFirstEnabledMatchAppliesAlone) {
    const auto disabled = profile("Off", Match{"org.gnome.TextEditor", nullopt}, {.hyperMode = false}, false);
    const auto first = profile(" Editor ", Match{nullopt, "text editor"}, {.backend = SpeechToTextBackend::whisper});
    const auto later = profile("Later", Match{"ORG.GNOME.TEXTEDITOR", nullopt},
                               {.backend = SpeechToTextBackend::parakeet, .livePartialTranscription = true});
    const auto base = baseWith({disabled, first, later});
    const auto resolved = DictationAppProfileResolver::resolve(base, editor);
    EXPECT_EQ(resolved.profileID, first.id);
    // The name is reported as stored, spaces included; trimming serves matching and the blank
    // check, not this value.
    EXPECT_EQ(resolved.profileName, " Editor ");
    EXPECT_EQ(resolved.configuration.backend, SpeechToTextBackend::whisper);
    EXPECT_TRUE(resolved.configuration.hyperMode);
    EXPECT_FALSE(resolved.configuration.livePartialTranscription);

    // A profile without overrides still applies and is reported.
    const auto empty = profile("Plain", Match{"org.gnome.TextEditor", nullopt});
    // Both profiles match, but the empty one stands first and wins, so the whisper override of the
    // second must not leak in.
    const auto plain = DictationAppProfileResolver::resolve(baseWith({empty, first}), editor);
    EXPECT_EQ(plain.profileID, empty.id);
    EXPECT_EQ(plain.configuration, baseWith({empty, first}).validated());
}

TEST(DictationAppProfileResolver, EveryOverrideLandsInItsField) {
    TranscriptTransformConfiguration transforms;
    transforms.spokenPunctuation = true;
    transforms.style = TranscriptTransformConfiguration::Style::inline_;
    // Validation has to run after the overrides are applied: it trims the first trigger to "btw"
    // and drops the replacement whose trigger is blank, leaving one of two.
    transforms.replacements = {{UUID::random(), "  btw ", "by the way"}, {UUID::random(), " ", "dropped"}};
    const auto& preset = TranscriptRewritePresetLibrary::builtins().at(1);

    // The profile carries only the preset's id. The resolver looks the preset up and copies its
    // two prompts into the configuration, which is what the prompt checks below compare.
    const auto p = profile("All", Match{"org.gnome.TextEditor", nullopt},
                           {.backend = SpeechToTextBackend::remoteAPI,
                            .hyperMode = false,
                            .language = "  de-DE\n",
                            .injectStrategy = InjectStrategy::clipboardOnly,
                            .livePartialTranscription = true,
                            .rewriteEnabled = true,
                            .rewritePresetID = preset.id,
                            .rewriteBackend = RewriteBackend::remoteAPI,
                            .rewriteModelID = " gpt-4o-mini ",
                            .transforms = transforms});
    const auto resolved = DictationAppProfileResolver::resolve(baseWith({p}), editor);
    const auto& c = resolved.configuration;
    EXPECT_EQ(c.backend, SpeechToTextBackend::remoteAPI);
    EXPECT_FALSE(c.hyperMode);
    EXPECT_EQ(c.language, "de-DE");
    EXPECT_EQ(c.injectStrategy, InjectStrategy::clipboardOnly);
    EXPECT_TRUE(c.livePartialTranscription);
    EXPECT_TRUE(c.transforms.spokenPunctuation);
    EXPECT_EQ(c.transforms.style, TranscriptTransformConfiguration::Style::inline_);
    ASSERT_EQ(c.transforms.replacements.size(), 1u);
    EXPECT_EQ(c.transforms.replacements[0].trigger, "btw");
    EXPECT_TRUE(c.transcriptProcessing.enabled);
    EXPECT_EQ(c.transcriptProcessing.backend, RewriteBackend::remoteAPI);
    // Unlike the language, the model ID keeps its surrounding spaces.
    EXPECT_EQ(c.transcriptProcessing.modelID, " gpt-4o-mini ");
    EXPECT_EQ(c.transcriptProcessing.systemPrompt, preset.systemPrompt);
    EXPECT_EQ(c.transcriptProcessing.userPromptTemplate, preset.userPromptTemplate);
    EXPECT_EQ(c.transcriptProcessing.selectedPresetID, preset.id);
    EXPECT_EQ(c.transcriptRecoveryWindow, 300);
    EXPECT_TRUE(c.isValid());
}

TEST(DictationAppProfileResolver, LanguageAndPresetEdgeCases) {
    auto base = baseWith({});
    TranscriptRewritePreset mine{.id = "mine", .name = "Mine", .systemPrompt = "S", .userPromptTemplate = "{{transcript}}"};
    base.transcriptProcessing.userPromptPresets = {mine};

    // A blank language is still an override: it clears the base's "en-US" instead of leaving it in
    // place. The preset id is found among the base's own user presets, not just the built-in ones.
    base.appProfiles = {profile("Blank", Match{nullopt, "Text Editor"}, {.language = " \t", .rewritePresetID = "mine"})};
    auto resolved = DictationAppProfileResolver::resolve(base, editor);
    EXPECT_EQ(resolved.configuration.language, nullopt);
    EXPECT_EQ(resolved.configuration.transcriptProcessing.systemPrompt, "S");
    EXPECT_EQ(resolved.configuration.transcriptProcessing.selectedPresetID, "mine");

    // An unknown preset id costs only the preset: the profile still applies, its other override
    // lands, and both prompts stay those of the base.
    base.appProfiles = {profile("Unknown", Match{nullopt, "Text Editor"},
                                {.hyperMode = false, .rewritePresetID = "rewrite.no-such-preset"})};
    resolved = DictationAppProfileResolver::resolve(base, editor);
    EXPECT_EQ(resolved.profileName, "Unknown");
    EXPECT_FALSE(resolved.configuration.hyperMode);
    EXPECT_EQ(resolved.configuration.transcriptProcessing.systemPrompt, base.transcriptProcessing.systemPrompt);
    EXPECT_EQ(resolved.configuration.transcriptProcessing.userPromptTemplate,
              base.transcriptProcessing.userPromptTemplate);
}

}  // namespace
using namespace dictation_DictationAppProfileResolverTests;
}  // namespace quorlane
