#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorlane {

// Where downloaded models live ($XDG_DATA_HOME/quorlane/models, or ~/.local/share/quorlane/models),
// and the environment that points the model libraries' caches there. Only HF_HOME is set: moving
// XDG_CACHE_HOME would move every library's cache.
namespace ModelCacheEnvironment {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

std::filesystem::path modelsDirectory(const EnvironmentLookup& environment);
std::filesystem::path modelsDirectory();

// Creates the folder (0700) and sets HF_HOME to it, replacing an earlier value. A folder that
// cannot be made is logged; the variable is set all the same.
void bootstrap();

}  // namespace ModelCacheEnvironment

}  // namespace quorlane
