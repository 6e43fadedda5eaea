#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorlane {

// Checks that a model directory holds every file an engine needs.
namespace ModelComponentPresence {

// The required relative paths that are not usable under `directory`, in ascending order; empty
// when the directory is complete. A path is usable when it is relative, never climbs out with
// "..", and names a non-empty regular file or a directory with at least one entry. Links are not
// followed, so nothing outside the model directory is ever counted. Never fails: any error of the
// file system makes the path count as missing.
std::vector<std::string> missing(const std::set<std::string>& requiredPaths, const std::filesystem::path& directory);

}  // namespace ModelComponentPresence

}  // namespace quorlane
