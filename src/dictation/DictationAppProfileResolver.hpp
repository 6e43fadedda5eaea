#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dictation/DictationAppProfile.hpp"
#include "dictation/ResolvedDictationProfile.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"

namespace quorlane {

// Chooses the profile that applies to a take and the settings that follow from it. Pure; any
// thread.
namespace DictationAppProfileResolver {

// The base settings with the overrides of the first matching profile laid over them, validated.
// Without a target or a matching profile: the validated base and no profile.
ResolvedDictationProfile resolve(const SpeechToTextConfiguration& base,
                                 const std::optional<DictationTargetContext>& target);

// The first profile in list order that is enabled, names an application and selects the target;
// none without a target. Later matches have no effect (profiles are never merged).
const DictationAppProfile* firstMatch(std::span<const DictationAppProfile> profiles,
                                      const std::optional<DictationTargetContext>& target);

// The language a take uses under a language override: the override trimmed of white space and
// line breaks, or no language at all when that leaves nothing.
std::optional<std::string> overriddenLanguage(std::string_view override);

}  // namespace DictationAppProfileResolver

}  // namespace quorlane
