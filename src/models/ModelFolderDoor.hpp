#pragma once

#include <filesystem>
#include <optional>

namespace quorlane {

// The one door through which anything removes or writes a model file: a take's preparation, a
// row's Download, a resume, a waiter taking over, a load that failed. Nothing is removed or
// written over unless a record of ours describes the file (`ModelFileStanding::isOurs`: the Hub
// record beside it, or the download record's entry of its path), whatever happened to its size or
// times since: a file of ours that is damaged or cut short is mended by a download. A file no
// record of ours knows is the person's. Nothing is written into or removed from a linked folder
// below the models folder, though readers read through it (the models folder itself is taken as
// given, as a person may have moved it), and a link at the file's path is never ours.
namespace ModelFolderDoor {

// The first folder between `root` (excluded) and `file` that is a link; none when there is none
// or `file` is not below `root`.
std::optional<std::filesystem::path> linkedFolder(const std::filesystem::path& root, const std::filesystem::path& file);

// Whether the regular file at `file` is ours: a record of ours describes it, with no link on its way.
bool isProvedOurs(const std::filesystem::path& root, const std::filesystem::path& file);

// Removes `file` with its Hub record when it is proved ours and reached with no link followed;
// false (and nothing removed) otherwise. Nothing there at all counts as removed.
bool removeIfOurs(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace ModelFolderDoor

}  // namespace quorlane
