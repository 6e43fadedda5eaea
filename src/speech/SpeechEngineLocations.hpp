#pragma once

#include <filesystem>
#include <optional>

namespace quorlane {

// Where the downloadable engines keep their files.
struct SpeechEngineLocations {
    // The program's models folder (ModelStorage::directory()).
    std::filesystem::path modelsDirectory;
    // The user's data folder ($XDG_DATA_HOME, ~/.local/share), where speech runtimes keep their
    // models by default; none when it cannot be told (no home).
    std::optional<std::filesystem::path> userDataDirectory;

    // The folders of this user, from the environment.
    static SpeechEngineLocations standard();

    // A runtime's default folder re-rooted into the models folder when it lies below the user's
    // data folder (a plain prefix of the path text, leading "/" of the rest dropped), so every model
    // sits beside the others; any other folder unchanged.
    std::filesystem::path rerooted(const std::filesystem::path& runtimeDefault) const;
};

}  // namespace quorlane
