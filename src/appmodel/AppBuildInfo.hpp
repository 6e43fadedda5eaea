#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// The build record (build-info.json) that the build writes from git next to the application's
// resources. Every field is optional; the empty record stands for a build without one.
struct AppBuildInfo {
    std::optional<std::string> configuration;  // build configuration name
    std::optional<std::string> revision;       // source revision
    std::optional<bool> modified;              // the tree had uncommitted changes
    std::optional<std::string> builtAt;        // build time, ISO 8601

    static constexpr std::string_view resourceName = "build-info.json";

    // The record in `resourceDirectory`; the empty record when it is missing or does not decode.
    static AppBuildInfo load(const std::filesystem::path& resourceDirectory);
    // load() from the running application's resources.
    static AppBuildInfo loadMain();
    // A missing key or null leaves a field absent; a value of the wrong type makes the whole
    // record undecodable, and then the empty record is returned. Other keys are ignored.
    static AppBuildInfo decode(std::optional<std::string_view> data);

    // "abc123", "abc123 · modified source", or "Unavailable".
    std::string revisionDescription() const;
    // builtAt in the user's locale and time zone; a time without zone as written with
    // " (build local time)"; "Unavailable" without one.
    std::string buildDateDescription() const;
    std::string buildDateDescription(std::string_view locale, std::string_view timeZone) const;

    bool operator==(const AppBuildInfo&) const = default;
};

}  // namespace quorlane
