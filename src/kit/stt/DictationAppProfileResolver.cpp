#include "kit/stt/DictationAppProfileResolver.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorlane::DictationAppProfileResolver {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = length, end = 0;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (begin == length) begin = start;
        end = i;
    }
    if (begin >= end) return {};
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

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
    const auto language = trimmed(override);
    if (language.empty()) return std::nullopt;
    return std::string(language);
}

}  // namespace quorlane::DictationAppProfileResolver
