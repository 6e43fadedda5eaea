#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorlane {

// Why a person's file was not written. Carries no contents.
struct UserFileError {
    enum class Kind {
        notRegularFile,  // a named pipe, a device, a socket or a folder stands there
        readOnly,        // the file has no write permission for its owner (chmod 444): respected
        otherOwner,      // another user owns it; a replacement could not keep that owner
        missingFolder,   // a link points into a folder that does not exist (yet)
        write,           // the file system refused (full, read-only, no permission ...)
    };
    Kind kind = Kind::write;
    std::string operation;  // "create", "rename", ... for Kind::write
    int code = 0;           // errno
    std::filesystem::path path;  // where the write would have landed (a link's target)
    uid_t owner = 0;             // for Kind::otherOwner
    bool operator==(const UserFileError&) const = default;
};

// Writing files the person owns and may keep by hand (config.json, preferences.json) the way a
// careful editor saves them: through symbolic links (also one whose target does not exist yet),
// keeping the file's mode, owner and group, in place when the file has other hard links, and
// never over a read-only file, another user's file or anything that is not a regular file.
namespace UserFile {

// Where a write of `path` lands: `path` itself, or the end of its chain of symbolic links, also
// when that end does not exist. ELOOP for a loop, or the error of reading a link.
[[nodiscard]] std::expected<std::filesystem::path, int> target(const std::filesystem::path& path);

// Replaces the contents of the file at `path` (links followed) with `bytes`. A new file gets
// `newFileMode`, and, when run as root, the owner of its folder. An existing one keeps its mode
// and owner; it is replaced atomically through a temporary file beside it, or, when it has other
// hard links, rewritten in place so that every name keeps seeing it.
[[nodiscard]] std::expected<void, UserFileError> write(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t newFileMode = 0600);

}  // namespace UserFile

}  // namespace quorlane
