/*
 * Turns a small JSON record about the build into text for display. Loading hands the file's bytes
 * to the decoder, and a failure on the way, from an absent file to a badly typed field, ends in
 * the same empty record, so callers need no error path. The description methods then work on that
 * record alone and replace an absent or empty field with a fixed placeholder.
 */
#include "appmodel/AppBuildInfo.hpp"

#include "appmodel/AppBundle.hpp"
#include "base/DateText.hpp"
#include "base/Json.hpp"

namespace quorlane {

namespace {

constexpr std::string_view unavailable = "Unavailable";
constexpr std::string_view dateTemplate = "yMMMdjmmssz";

// A builtAt that is not an internet date-time, shown as written.
std::string asBuildLocalTime(std::string text) {
    for (auto& c : text)
        if (c == 'T') c = ' ';
    return text + " (build local time)";
}

}  // namespace

AppBuildInfo AppBuildInfo::load(const std::filesystem::path& resourceDirectory) {
    const auto bytes = AppBundle::readResource(resourceDirectory, resourceName);
    if (!bytes) return {};
    return decode(*bytes);
}

AppBuildInfo AppBuildInfo::loadMain() { return load(AppBundle::resourceDirectory()); }

AppBuildInfo AppBuildInfo::decode(std::optional<std::string_view> data) {
    if (!data) return {};
    const auto json = parseJson(*data);
    if (!json) return {};
    auto reader = JsonObjectReader::open(*json);
    if (!reader) return {};
    AppBuildInfo info;
    readOptional(*reader, "configuration", info.configuration);
    readOptional(*reader, "revision", info.revision);
    readOptional(*reader, "modified", info.modified);
    readOptional(*reader, "builtAt", info.builtAt);
    // The error is looked at once, after all four reads, and drops the fields already filled in,
    // so a half-read record never gets out.
    if (reader->error()) return {};
    return info;
}

std::string AppBuildInfo::revisionDescription() const {
    if (!revision || revision->empty()) return std::string(unavailable);
    // An absent flag counts as unmodified, so the suffix needs an explicit true.
    if (modified.value_or(false)) return *revision + " · modified source";
    return *revision;
}

std::string AppBuildInfo::buildDateDescription() const {
    if (!builtAt || builtAt->empty()) return std::string(unavailable);
    // Text that parses as a full date-time is converted for the reader; other text is not rejected
    // but shown nearly as it stands.
    if (const auto time = DateText::parseInternetDateTime(*builtAt))
        return DateText::formatFromTemplate(*time, dateTemplate);
    return asBuildLocalTime(*builtAt);
}

std::string AppBuildInfo::buildDateDescription(std::string_view locale, std::string_view timeZone) const {
    if (!builtAt || builtAt->empty()) return std::string(unavailable);
    if (const auto time = DateText::parseInternetDateTime(*builtAt))
        return DateText::formatFromTemplate(*time, dateTemplate, locale, timeZone);
    return asBuildLocalTime(*builtAt);
}

}  // namespace quorlane
