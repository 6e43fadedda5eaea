#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/FileDescriptor.hpp"

namespace quorlane {

// Reaches an item below a folder one component at a time, following no link on the way: a path
// that passes through a linked folder leads nowhere, so nothing outside the folder is reached by
// a path that looks as if it were inside. The folder itself is taken as given.
namespace NoFollowPath {

// The folder that holds `relative` (a path below `root`, without "." or ".." components), opened
// component by component with no link followed, and the item's own name in it. None when a
// component is missing, a link, or no folder.
struct Parent {
    FileDescriptor folder;
    std::string name;
};
std::optional<Parent> openParent(const std::filesystem::path& root, const std::filesystem::path& relative);

// The item's own status (a link is a link) at `relative` below `root`, reached as above.
std::optional<struct stat> status(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace NoFollowPath

}  // namespace quorlane
