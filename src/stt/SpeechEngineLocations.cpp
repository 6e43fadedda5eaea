/*
 * Picks the folder for speech models from XDG_DATA_HOME, then HOME, then the temporary directory,
 * and moves a runtime's default path from the user's data directory into that folder.
 */
#include "stt/SpeechEngineLocations.hpp"

#include <cstdlib>
#include <string>

namespace quorlane {

namespace {

std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;  // a relative XDG path is invalid and ignored
    return path;
}

}  // namespace

SpeechEngineLocations SpeechEngineLocations::standard() {
    std::optional<std::filesystem::path> dataHome = absoluteEnvironmentPath("XDG_DATA_HOME");
    if (!dataHome) {
        if (auto home = absoluteEnvironmentPath("HOME")) dataHome = *home / ".local" / "share";
    }
    const std::filesystem::path base = dataHome.value_or(std::filesystem::temp_directory_path());
    // On the temporary fallback dataHome is still none, so rerooted hands back every default
    // unchanged.
    return {base / "quorlane" / "models", dataHome};
}

std::filesystem::path SpeechEngineLocations::rerooted(const std::filesystem::path& runtimeDefault) const {
    if (!userDataDirectory) return runtimeDefault;
    const std::string root = runtimeDefault.string();
    const std::string data = userDataDirectory->string();
    if (data.empty() || root.compare(0, data.size(), data) != 0) return runtimeDefault;
    std::string rest = root.substr(data.size());
    // Leading slashes must go, because joining an absolute path would replace modelsDirectory
    // instead of extending it. With data directory /d, the default /d/a/b leaves "/a/b" and then
    // "a/b".
    const auto start = rest.find_first_not_of('/');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    return modelsDirectory / rest;
}

}  // namespace quorlane
