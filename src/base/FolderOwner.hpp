#pragma once

#include <filesystem>
#include <system_error>
#include <sys/types.h>

namespace quorlane {

// Run as root in a person's home or runtime folder (sudo -E), what the program makes there must
// be the person's, or their own next launch cannot use it: it takes the owner and group of the
// folder it lives in. For any other user, and where that folder is root's, nothing changes.
namespace FolderOwner {

// The owner a new item in `folder` gets: this user, or the folder's owner when this user is root.
uid_t ownerFor(const std::filesystem::path& folder);

// Gives the item at `made` (not following a link) to the owner of its folder.
void give(const std::filesystem::path& made);
// The same for a file that is open.
void give(int fd, const std::filesystem::path& folder);

// Creates `folder` and its missing parents with `mode` (less the umask), each given to the owner
// of the folder it was made in. A folder that exists is left as it is.
std::error_code createFolders(const std::filesystem::path& folder, mode_t mode = 0755);

}  // namespace FolderOwner

}  // namespace quorlane
