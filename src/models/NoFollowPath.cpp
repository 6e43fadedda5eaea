/*
 * Walks down from a root folder by descriptors, opening each component relative to the one before,
 * so that a link swapped in during the walk is refused. `status` builds on `openParent` and asks
 * about the last name inside the folder it answers.
 */
#include "models/NoFollowPath.hpp"

#include <fcntl.h>

#include <vector>

namespace quorlane::NoFollowPath {

namespace fs = std::filesystem;

std::optional<Parent> openParent(const fs::path& root, const fs::path& relative) {
    if (relative.empty() || relative.is_absolute()) return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const std::string name = part.string();
        // A trailing "/" yields an empty last component, so "a/b/" is refused as well.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
        parts.push_back(name);
    }
    if (parts.empty()) return std::nullopt;
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    // The last component is not opened: for "a/b/c" the loop opens "a" and "b" and hands over "c",
    // which need not exist.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        FileDescriptor next(::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        folder = std::move(next);
    }
    return Parent{std::move(folder), parts.back()};
}

std::optional<struct stat> status(const fs::path& root, const fs::path& relative) {
    const auto parent = openParent(root, relative);
    if (!parent) return std::nullopt;
    struct stat info {};
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

}  // namespace quorlane::NoFollowPath
