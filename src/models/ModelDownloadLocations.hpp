#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Where the catalogue's downloads put each model's files below the models folder: the exact
// paths a file fetched before downloads were recorded may lie at (see ModelDeletion). The speech
// runtimes compute the same paths themselves; a test holds the two together.
namespace ModelDownloadLocations {

// The Whisper variant the engine fetches.
inline constexpr std::string_view whisperVariant = "base";

// The files of the model with disk key `diskKey` (compared without regard to case), absolute
// below `modelsDirectory`; none for a key the catalogue fetches nothing for.
std::vector<std::filesystem::path> catalogueFiles(std::string_view diskKey, const std::filesystem::path& modelsDirectory);

// Every disk key the catalogue fetches files for, lower-cased.
std::vector<std::string> catalogueKeys();

}  // namespace ModelDownloadLocations

}  // namespace quorlane
