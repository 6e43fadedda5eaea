#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorlane {

struct AtomicFileError {
    std::string operation;  // "create", "write", "sync", "rename", ...
    int code = 0;           // errno
    std::string describe() const;
};

// The name of a temporary file that a save of `fileName` writes before renaming it into place:
// ".<fileName>.<random version-4 UUID, lower case>.tmp". Distinct enough that a file the person
// made never matches isAtomicTemporaryName.
std::string atomicTemporaryName(std::string_view fileName);
// Whether `name` is exactly such a name for `fileName`.
bool isAtomicTemporaryName(std::string_view name, std::string_view fileName);

// Marks the temporary file open at `fd` as being written, for as long as it stays open: a sweep
// leaves it alone however long the save stalls.
void holdTemporaryFile(int fd);

// Removes the temporary files that interrupted saves of `fileName` left in `folder`: regular files
// of this user with exactly the saver's names, last changed at least `minimumAge` ago (younger ones
// may belong to a save running now, in this process or another) and held by no writer
// (holdTemporaryFile). How many went.
int sweepAtomicTemporaries(const std::filesystem::path& folder, std::string_view fileName,
                           std::chrono::seconds minimumAge = std::chrono::seconds(120));

// Writes `bytes` to `target` so that readers see either the old file or the whole new one:
// a temporary file in the same folder with `mode`, written and fsynced, renamed over the target,
// then the folder fsynced. A symlink at `target` is replaced by the file, never followed.
[[nodiscard]]
std::expected<void, AtomicFileError> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                         mode_t mode = 0600);

// Creates `folder` (and its parents) when missing with `mode`; a folder that exists is tightened
// as tightenPrivateFolder does.
[[nodiscard]]
std::expected<void, AtomicFileError> ensurePrivateFolder(const std::filesystem::path& folder, mode_t mode = 0700);

// Takes from `folder` the permission bits that `mode` does not grant (0755 becomes 0700), when it
// is a folder of this user and not a symbolic link. Whether it changed anything.
bool tightenPrivateFolder(const std::filesystem::path& folder, mode_t mode = 0700);

}  // namespace quorlane
