/*
 * Picks the owner of new files and folders from the folder that holds them, and creates missing
 * folders with that owner. Only a process with root's effective id, working in a folder that is
 * not root's, hands anything over; in other cases the calls change no ownership.
 */
#include "base/FolderOwner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace quorlane::FolderOwner {

namespace {

std::filesystem::path folderOf(const std::filesystem::path& item) {
    return item.parent_path().empty() ? std::filesystem::path(".") : item.parent_path();
}

// The folder's owner and group when an item made in it must go to them.
std::optional<struct stat> personOwning(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return std::nullopt;
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid == 0) return std::nullopt;
    return info;
}

}  // namespace

uid_t ownerFor(const std::filesystem::path& folder) {
    const auto person = personOwning(folder);
    return person ? person->st_uid : ::geteuid();
}

void give(const std::filesystem::path& made) {
    const auto person = personOwning(folderOf(made));
    if (person && ::lchown(made.c_str(), person->st_uid, person->st_gid) != 0) return;  // best effort
}

void give(int fd, const std::filesystem::path& folder) {
    const auto person = personOwning(folder);
    if (person && ::fchown(fd, person->st_uid, person->st_gid) != 0) return;  // best effort
}

std::error_code createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    // The folders to make, outermost first.
    std::vector<std::filesystem::path> missing;
    for (auto p = folder; !p.empty(); p = p.parent_path()) {
        // Links are not followed here, so a dangling link ends the climb as something that exists.
        if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) break;
        missing.insert(missing.begin(), p);
        // The root is its own parent; a relative path ends as empty instead.
        if (p == p.parent_path()) break;
    }
    for (const auto& made : missing) {
        if (::mkdir(made.c_str(), mode) != 0) {
            if (errno == EEXIST && std::filesystem::is_directory(made, ec)) continue;  // made meanwhile
            return std::error_code(errno, std::generic_category());
        }
        // Done before the next folder is made, which takes its owner from this one: under a folder
        // of user 1000, root makes `a` and gives it to 1000, so that `a/b` goes to 1000 too.
        give(made);
    }
    if (!std::filesystem::is_directory(folder, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace quorlane::FolderOwner
