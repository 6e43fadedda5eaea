#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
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
        changed,         // the file is no longer the one the new text was made from: nothing of it lost
    };
    Kind kind = Kind::write;
    std::string operation;  // "create", "rename", ... for Kind::write
    int code = 0;           // errno
    std::filesystem::path path;  // where the write would have landed (a link's target)
    uid_t owner = 0;             // for Kind::otherOwner
    // For a failed in-place write: the old contents could not be put back either, so the file may
    // hold the start of the new text over the old one.
    bool torn = false;
    // For Kind::otherOwner: reached through a symbolic link, and not writable by this user at all
    // (a read-only store the person linked to, not a file a sudo run took from them).
    bool linkedReadOnly = false;
    bool operator==(const UserFileError&) const = default;
    // Why, as the end of a sentence about the file: "it is read-only", "rename: No space left on device".
    std::string reason() const;
};

// Which file was read, and when it was last changed: a file replaced by a rename has another
// inode, one written in place another size or time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file as it was read: its bytes and which file they came from.
struct FileSnapshot {
    std::string bytes;
    FileIdentity identity;
    bool operator==(const FileSnapshot&) const = default;
};

// Writing files the person owns and may keep by hand (config.json, preferences.json, mimeapps.list,
// an exported vocabulary) the way a careful editor saves them: through symbolic links (also one
// whose target does not exist yet), keeping the file's mode, owner, group and extended attributes
// (its POSIX ACL among them), in place when the file has other hard links, and never over a
// read-only file, another user's file or anything that is not a regular file.
namespace UserFile {

// Where a write of `path` lands, resolved as the kernel resolves it: one component at a time,
// each symbolic link followed where it stands (a relative one against the folder it is in, a
// ".." after the link it follows), also when the end of the chain does not exist yet. An absolute
// path without links; a missing folder on the way ends it with the rest of the path as written.
// ELOOP for a loop, or the error of looking at a component.
[[nodiscard]] std::expected<std::filesystem::path, int> target(const std::filesystem::path& path);

// The whole regular file at `path` (links followed) with its identity, read without blocking on
// a pipe or a device; errno as RegularFile::read gives it.
[[nodiscard]] std::expected<FileSnapshot, int> read(const std::filesystem::path& path, std::size_t maximumBytes);
// The same, of the file open at `fd` (read from its start).
[[nodiscard]] std::expected<FileSnapshot, int> readOpen(int fd, std::size_t maximumBytes);

// Replaces the contents of the file at `path` (links followed) with `bytes`. A new file gets
// `newFileMode`, and, when run as root, the owner of its folder. An existing one keeps its mode,
// owner and extended attributes; it is replaced atomically through a temporary file beside it,
// or rewritten in place so that every name keeps seeing it and it keeps all it carries: when it
// has other hard links, carries an attribute a new file cannot be given (a label only the system
// sets) or attributes its file system cannot list, or when no file can take its place (its folder
// cannot be written, or it is a file bind-mounted on its own).
// A file written in place first reserves the space the new text needs (a full disk leaves it
// untouched) and puts the old contents back when the write still fails (InPlaceWrite).
[[nodiscard]] std::expected<void, UserFileError> write(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t newFileMode = 0600);

// As write, but only over the file the new text was made from (`basis`; none: there was no
// file): just before the new text takes the file's place, and once more after, the file is
// compared with it (identity and bytes). Kind::changed when another program wrote it meanwhile;
// its text then stays in place. Where the file system can swap two names atomically, the window
// in which a rename by another program could still be lost is closed. A write in place first
// keeps what the file held at the first of `inPlaceRecords` that takes it (InPlaceWrite::rewrite).
[[nodiscard]] std::expected<void, UserFileError> writeOver(const std::filesystem::path& path, std::string_view bytes,
                                                           const std::optional<FileSnapshot>& basis,
                                                           mode_t newFileMode = 0600,
                                                           const std::vector<std::filesystem::path>& inPlaceRecords = {});

// Removes the temporary files that interrupted writes of the file at `path` (links followed) left
// beside it: old enough and held by no writer (sweepAtomicTemporaries). Done after every write,
// and at launch for the files the program may not write again. How many went.
int sweepTemporaries(const std::filesystem::path& path);

// Whether `found` can be what a failed in-place write of `after` over `before` left behind (each
// byte from one of the two, or a zero of reserved space) rather than an edit of the person's.
bool isTornWrite(std::string_view found, std::string_view before, std::string_view after);

}  // namespace UserFile

}  // namespace quorlane
