/*
 * Picks the dictation profile for a target application and reads a language override. List order
 * is the priority: the first usable match wins.
 */
#include "kit/stt/DictationAppProfileResolver.hpp"

#include "kit/support/Text.hpp"

namespace quorlane::DictationAppProfileResolver {

const DictationAppProfile* firstMatch(std::span<const DictationAppProfile> profiles,
                                      const std::optional<DictationTargetContext>& target) {
    if (!target) return nullptr;
    for (const auto& profile : profiles) {
        // A profile that names no application is skipped before matching, so it cannot serve as a
        // catch-all.
        if (!profile.enabled || !profile.match.namesAnApplication()) continue;
        // Points into the caller's span, so the result is valid only while those profiles stay in
        // place.
        if (profile.match.matches(*target)) return &profile;
    }
    return nullptr;
}

std::optional<std::string> overriddenLanguage(std::string_view override) {
    auto language = Text::trimWhitespaceAndNewlines(override);
    // A blank override counts as none.
    if (language.empty()) return std::nullopt;
    return language;
}

}  // namespace quorlane::DictationAppProfileResolver
