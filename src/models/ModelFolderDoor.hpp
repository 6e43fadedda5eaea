#pragma once

#include <filesystem>
#include <optional>

namespace quorlane {

// The one door through which anything removes or writes a model file: a take's preparation, a
// row's Download, a resume, a waiter taking over, a load that failed. Nothing is removed unless it
// is proved to be the file our download wrote, unchanged since; nothing is written into or removed
// from a linked folder below the models folder, though readers read through it (the models folder
// itself is taken as given, as a person may have moved it).
//
// Proof: below the models folder, the download record (`ModelDownloadLedger`) lists the file and
// it is still the one recorded, reached with no link on the way. Outside it (a folder a caller
// chose for its own downloads), the Hub record beside the file carries the same stamp.
namespace ModelFolderDoor {

// The first folder between `root` (excluded) and `file` that is a link; none when there is none
// or `file` is not below `root`.
std::optional<std::filesystem::path> linkedFolder(const std::filesystem::path& root, const std::filesystem::path& file);

// Whether the regular file at `file` is the one our download wrote and nobody changed since.
bool isProvedOurs(const std::filesystem::path& root, const std::filesystem::path& file);

// Removes `file` with its Hub record when it is proved ours and reached with no link followed;
// false (and nothing removed) otherwise. Nothing there at all counts as removed.
bool removeIfOurs(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace ModelFolderDoor

}  // namespace quorlane
