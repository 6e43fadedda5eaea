/*
 * Works out the settings one take runs with from the global speech settings and the target
 * application. resolve() asks firstMatch() for a profile, lays the overrides that are present over
 * a copy of the base and validates the copy last. No state is kept between calls; everything comes
 * from the arguments.
 */
#include "dictation/DictationAppProfileResolver.hpp"

#include "base/Text.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"

namespace quorlane::DictationAppProfileResolver {

// The result points into the caller's list, so it holds only as long as that list lives and is not
// changed.
const DictationAppProfile* firstMatch(std::span<const DictationAppProfile> profiles,
                                      const std::optional<DictationTargetContext>& target) {
    if (!target) return nullptr;
    for (const auto& profile : profiles) {
        if (!profile.enabled || !profile.match.namesAnApplication()) continue;
        if (profile.match.matches(*target)) return &profile;
    }
    return nullptr;
}

std::optional<std::string> overriddenLanguage(std::string_view override) {
    auto language = Text::trimWhitespaceAndNewlines(override);
    if (language.empty()) return std::nullopt;
    return language;
}

ResolvedDictationProfile resolve(const SpeechToTextConfiguration& base,
                                 const std::optional<DictationTargetContext>& target) {
    const auto* profile = firstMatch(base.appProfiles, target);
    if (!profile) return {.configuration = base.validated()};

    // Overrides go onto the base before validation, so inherited and overridden values are checked
    // together by the one validated() at the return.
    SpeechToTextConfiguration out = base;
    const auto& o = profile->overrides;
    if (o.backend) out.backend = *o.backend;
    if (o.hyperMode) out.hyperMode = *o.hyperMode;
    // A present but blank override still acts: " de " gives "de", "  " clears the language, and
    // only an absent one keeps the base value.
    if (o.language) out.language = overriddenLanguage(*o.language);
    if (o.injectStrategy) out.injectStrategy = *o.injectStrategy;
    if (o.livePartialTranscription) out.livePartialTranscription = *o.livePartialTranscription;
    // The final validation bounds the rule lists like any other transforms.
    if (o.transforms) out.transforms = *o.transforms;
    auto& rewrite = out.transcriptProcessing;
    if (o.rewriteEnabled) rewrite.enabled = *o.rewriteEnabled;
    if (o.rewriteBackend) rewrite.backend = *o.rewriteBackend;
    if (o.rewriteModelID) rewrite.modelID = *o.rewriteModelID;
    // The preset is looked up among the base's own user presets too; an id that finds nothing
    // leaves both prompts as they were.
    if (o.rewritePresetID) {
        // The selected preset is derived again from the new prompts by the validation below.
        if (auto preset = TranscriptRewritePresetLibrary::entry(*o.rewritePresetID, rewrite.userPromptPresets)) {
            rewrite.systemPrompt = preset->systemPrompt;
            rewrite.userPromptTemplate = preset->userPromptTemplate;
        }
    }
    return {.configuration = out.validated(), .profileID = profile->id, .profileName = profile->name};
}

}  // namespace quorlane::DictationAppProfileResolver
