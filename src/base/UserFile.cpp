#include "base/UserFile.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>

#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"
#include "base/InPlaceWrite.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

constexpr int maximumLinkHops = 40;
// A file that changes while it is read is read again, this many times at most.
constexpr int readAttempts = 5;

std::unexpected<UserFileError> writeFailure(const char* operation, const fs::path& path, int code = errno) {
    return std::unexpected(UserFileError{UserFileError::Kind::write, operation, code, path, 0});
}

std::unexpected<UserFileError> changedUnderneath(const fs::path& path) {
    return std::unexpected(UserFileError{UserFileError::Kind::changed, "", 0, path, 0});
}

FileIdentity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

[[nodiscard]] bool writeAll(int fd, std::string_view bytes, off_t offset) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                         offset + static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The whole file behind `fd` from its start, or errno.
std::expected<std::string, int> readAll(int fd, std::size_t maximumBytes) {
    std::string bytes;
    char buffer[16384];
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (count == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
        offset += count;
        if (bytes.size() > maximumBytes) return std::unexpected(EFBIG);
    }
}

// The regular file open at `fd` as one consistent reading: read again when it changed meanwhile.
std::expected<FileSnapshot, int> snapshotOf(int fd, std::size_t maximumBytes) {
    for (int attempt = 0;; ++attempt) {
        struct stat before{};
        if (::fstat(fd, &before) != 0) return std::unexpected(errno);
        if (S_ISDIR(before.st_mode)) return std::unexpected(EISDIR);
        if (!S_ISREG(before.st_mode)) return std::unexpected(EINVAL);
        if (static_cast<std::size_t>(before.st_size) > maximumBytes) return std::unexpected(EFBIG);
        auto bytes = readAll(fd, maximumBytes);
        if (!bytes) return std::unexpected(bytes.error());
        struct stat after{};
        if (::fstat(fd, &after) != 0) return std::unexpected(errno);
        const FileIdentity identity = identityOf(after);
        if ((identityOf(before) == identity && bytes->size() == static_cast<std::size_t>(after.st_size)) ||
            attempt + 1 >= readAttempts)
            return FileSnapshot{std::move(*bytes), identity};
    }
}

// Whether the file at `path` (not followed: the name itself) is still `basis`, bytes and all.
bool stillIs(const fs::path& path, const FileSnapshot& basis) {
    FileDescriptor in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return false;
    struct stat st{};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || identityOf(st) != basis.identity) return false;
    auto bytes = readAll(in.get(), basis.bytes.size() + 1);
    return bytes && *bytes == basis.bytes;
}

void syncFolderOf(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the data is written
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Extended attributes by name: what the person or their tools put on a file (user.*), its POSIX
// ACL (system.posix_acl_access) and its security labels.
using Attributes = std::map<std::string, std::string, std::less<>>;

// Lists through `list` and reads each value through `get`, again when one changed meanwhile.
template <typename List, typename Get>
std::expected<Attributes, int> attributesThrough(List list, Get get) {
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        // ENOTSUP too: a file system that cannot list them (FUSE without xattrs) may still keep
        // an ACL or labels on the file behind it, which a new file would not get.
        if (size < 0) return std::unexpected(errno);
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t listed = list(names.data(), names.size());
        if (listed < 0) {
            if (errno == ERANGE) continue;
            return std::unexpected(errno);
        }
        names.resize(static_cast<std::size_t>(listed));
        Attributes attributes;
        bool changed = false;
        for (std::size_t at = 0; at < names.size() && !changed;) {
            const std::string name(names.c_str() + at);
            at += name.size() + 1;
            if (name.empty()) continue;
            const ssize_t valueSize = get(name.c_str(), nullptr, 0);
            if (valueSize < 0) {
                if (errno == ENODATA) continue;  // removed since it was listed
                return std::unexpected(errno);
            }
            std::string value(static_cast<std::size_t>(valueSize), '\0');
            const ssize_t got = get(name.c_str(), value.data(), value.size());
            if (got < 0) {
                if (errno == ERANGE) changed = true;
                else if (errno != ENODATA) return std::unexpected(errno);
                continue;
            }
            value.resize(static_cast<std::size_t>(got));
            attributes.emplace(name, std::move(value));
        }
        if (!changed) return attributes;
    }
    return std::unexpected(EAGAIN);
}

std::expected<Attributes, int> attributesAt(const fs::path& file) {
    return attributesThrough([&](char* names, std::size_t size) { return ::llistxattr(file.c_str(), names, size); },
                             [&](const char* name, void* value, std::size_t size) {
                                 return ::lgetxattr(file.c_str(), name, value, size);
                             });
}

std::expected<Attributes, int> attributesOf(int fd) {
    return attributesThrough([fd](char* names, std::size_t size) { return ::flistxattr(fd, names, size); },
                             [fd](const char* name, void* value, std::size_t size) {
                                 return ::fgetxattr(fd, name, value, size);
                             });
}

// Gives the new file at `fd` the extended attributes of the one it replaces: the person's own,
// and the ACL, which carries access the mode alone does not say. An ACL the new file took from
// its folder's default goes when the old file had none. False when one cannot be given (a label
// only the system may set): the file is then written in place, where it keeps them all.
[[nodiscard]] bool copyAttributes(const Attributes& from, int fd) {
    auto present = attributesOf(fd);
    if (!present) return false;
    for (const auto& [name, value] : from) {
        if (const auto same = present->find(name); same != present->end() && same->second == value) continue;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    for (const auto& [name, value] : *present) {
        if (from.contains(name)) continue;
        if (name != "system.posix_acl_access" && !name.starts_with("user.")) continue;  // labels are the system's
        if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    return true;
}

// Puts `temporary` in the place of `file`, which must still be `basis` (none: no file there).
[[nodiscard]] std::expected<void, UserFileError> commit(const fs::path& temporary, const fs::path& file,
                                                        const struct stat& ours,
                                                        const std::optional<FileSnapshot>& basis) {
    auto isOurs = [&](const fs::path& path) {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 && st.st_ino == ours.st_ino && st.st_dev == ours.st_dev;
    };
    if (!basis) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno == EEXIST) return changedUnderneath(file);
        if (!unsupported(errno)) return writeFailure("rename", file);
        if (::link(temporary.c_str(), file.c_str()) == 0) {
            ::unlink(temporary.c_str());
            return {};
        }
        if (errno == EEXIST) return changedUnderneath(file);
        if (::rename(temporary.c_str(), file.c_str()) != 0) return writeFailure("rename", file);
        return {};
    }
    if (!stillIs(file, *basis)) return changedUnderneath(file);
    // Swapped rather than renamed over: the file taken out is at hand, and when it is not the one
    // the text was made from (renamed over an instant ago), it goes back.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) {
        if (stillIs(temporary, *basis)) {
            ::unlink(temporary.c_str());
            return {};
        }
        for (int swap = 0; swap < 2; ++swap) {
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) break;
            // What came out is ours, or a still newer file of theirs, which goes back in its turn
            // and leaves the older one of theirs to be removed.
            if (isOurs(temporary)) break;
        }
        ::unlink(temporary.c_str());
        return changedUnderneath(file);
    }
    if (errno == ENOENT) return changedUnderneath(file);
    if (!unsupported(errno)) return writeFailure("rename", file);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return writeFailure("rename", file);
    if (!isOurs(file)) return changedUnderneath(file);
    return {};
}

// What a new file must carry to take the place of the old one.
struct Standing {
    mode_t mode = 0600;
    uid_t owner = 0;
    gid_t group = static_cast<gid_t>(-1);
    bool setOwner = false;
    const Attributes* attributes = nullptr;  // none for a file that is new
};

// Writes a temporary file beside `file` with the standing of the old one and puts it in its place.
// Sets `attributesRefused`, and changes nothing, when the old file's extended attributes cannot
// all be given to a new one.
[[nodiscard]] std::expected<void, UserFileError> replaceAtomically(const fs::path& file, std::string_view bytes,
                                                                   const Standing& standing, bool& attributesRefused,
                                                                   const std::optional<std::optional<FileSnapshot>>& basis) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const fs::path temporary = folder / atomicTemporaryName(file.filename().string());
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return writeFailure("create", file);
    holdTemporaryFile(out.get());
    auto fail = [&](const char* operation) {
        auto error = writeFailure(operation, file);
        ::unlink(temporary.c_str());
        return error;
    };
    if (!writeAll(out.get(), bytes, 0)) return fail("write");
    // The group is kept where the person may set it (a group they belong to); as root the owner too.
    if (::fchown(out.get(), standing.setOwner ? standing.owner : static_cast<uid_t>(-1), standing.group) != 0 &&
        standing.setOwner)
        return fail("chown");
    // After the owner change, which may drop set-id bits; the umask must not narrow the mode.
    if (::fchmod(out.get(), standing.mode) != 0) return fail("chmod");
    // After the mode: an ACL sets the group bits to its mask, which the old mode shows already.
    if (standing.attributes && !copyAttributes(*standing.attributes, out.get())) {
        ::unlink(temporary.c_str());
        attributesRefused = true;
        return {};
    }
    if (::fsync(out.get()) != 0) return fail("sync");
    struct stat ours{};
    if (::fstat(out.get(), &ours) != 0) return fail("stat");
    if (::close(out.release()) != 0) return fail("close");
    if (!basis) {
        if (::rename(temporary.c_str(), file.c_str()) != 0) return fail("rename");
    } else if (auto committed = commit(temporary, file, ours, *basis); !committed) {
        ::unlink(temporary.c_str());
        return committed;
    }
    syncFolderOf(file);
    return {};
}

// Whether a failed replacement says only that no new file can take this one's place (a folder
// the person cannot write or mounted read-only under a writable file, a file bind-mounted on its
// own), so that the file itself can still be written in place.
bool cannotReplaceBeside(const UserFileError& error) {
    if (error.kind != UserFileError::Kind::write) return false;
    if (error.operation == "create") return error.code == EACCES || error.code == EPERM || error.code == EROFS;
    if (error.operation == "rename") return error.code == EBUSY || error.code == EXDEV;
    return false;
}

std::expected<void, UserFileError> writeChecked(const fs::path& path, std::string_view bytes, mode_t newFileMode,
                                                const std::optional<std::optional<FileSnapshot>>& basis,
                                                const std::vector<fs::path>& inPlaceRecords) {
    using Kind = UserFileError::Kind;
    auto file = UserFile::target(path);
    if (!file) return writeFailure("readlink", path, file.error());
    const bool root = ::geteuid() == 0;
    struct stat st{};
    if (::lstat(file->c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return writeFailure("stat", *file);
        if (basis && *basis) return changedUnderneath(*file);  // removed since it was read
        const fs::path folder = file->parent_path().empty() ? fs::path(".") : file->parent_path();
        struct stat folderStat{};
        if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
            return std::unexpected(UserFileError{Kind::missingFolder, "", ENOENT, *file, 0});
        // As root (sudo -E), the new file is the folder owner's, as if they had made it.
        const bool giveAway = root && folderStat.st_uid != 0;
        bool refused = false;
        return replaceAtomically(*file, bytes,
                                 Standing{newFileMode, folderStat.st_uid,
                                          giveAway ? folderStat.st_gid : static_cast<gid_t>(-1), giveAway, nullptr},
                                 refused, basis);
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(UserFileError{Kind::notRegularFile, "", EINVAL, *file, 0});
    if (basis && !*basis) return changedUnderneath(*file);  // made since it was found missing
    if (!root && st.st_uid != ::geteuid()) {
        UserFileError error{Kind::otherOwner, "", EPERM, *file, st.st_uid};
        struct stat named{};
        error.linkedReadOnly = ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode) &&
                               ::access(file->c_str(), W_OK) != 0;
        return std::unexpected(std::move(error));
    }
    if ((st.st_mode & S_IWUSR) == 0) return std::unexpected(UserFileError{Kind::readOnly, "", EACCES, *file, 0});
    const auto inPlace = [&] { return InPlaceWrite::rewrite(*file, bytes, basis ? *basis : std::nullopt, inPlaceRecords); };
    if (st.st_nlink > 1) return inPlace();
    const auto attributes = attributesAt(*file);
    if (!attributes) return inPlace();  // what it carries cannot be read: it stays with the file
    bool refused = false;
    auto replaced = replaceAtomically(*file, bytes, Standing{st.st_mode & 07777, st.st_uid, st.st_gid, root, &*attributes},
                                      refused, basis);
    if (refused || (!replaced && cannotReplaceBeside(replaced.error()))) return inPlace();
    return replaced;
}

}  // namespace

std::string UserFileError::reason() const {
    switch (kind) {
        case Kind::notRegularFile: return "it is not a regular file";
        case Kind::readOnly: return "it is read-only";
        case Kind::otherOwner: return "it belongs to another user";
        case Kind::missingFolder: return "its folder does not exist";
        case Kind::changed: return "another program changed it meanwhile";
        case Kind::write: break;
    }
    return operation + ": " + std::strerror(code);
}

std::expected<fs::path, int> UserFile::target(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return std::unexpected(ec.value());
    const fs::path relative = absolute.relative_path();
    std::deque<fs::path> pending(relative.begin(), relative.end());
    fs::path resolved = absolute.root_path();
    int hops = 0;
    while (!pending.empty()) {
        const fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        // The folder reached is a real one, so its parent is what ".." names.
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path candidate = resolved / part;
        struct stat st{};
        if (::lstat(candidate.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(errno);
            // Not there (yet): the rest as written, for a write to make or to name.
            fs::path rest = candidate;
            for (const auto& remaining : pending) rest /= remaining;
            return rest.lexically_normal();
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (++hops > maximumLinkHops) return std::unexpected(ELOOP);
        char buffer[PATH_MAX];
        const ssize_t size = ::readlink(candidate.c_str(), buffer, sizeof buffer - 1);
        if (size < 0) return std::unexpected(errno);
        const fs::path link(std::string(buffer, static_cast<std::size_t>(size)));
        if (link.is_absolute()) resolved = link.root_path();
        const fs::path inside = link.relative_path();
        pending.insert(pending.begin(), inside.begin(), inside.end());
    }
    return resolved;
}

std::expected<FileSnapshot, int> UserFile::read(const fs::path& path, std::size_t maximumBytes) {
    FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (in.get() < 0) return std::unexpected(errno);
    return snapshotOf(in.get(), maximumBytes);
}

std::expected<FileSnapshot, int> UserFile::readOpen(int fd, std::size_t maximumBytes) {
    return snapshotOf(fd, maximumBytes);
}

std::expected<void, UserFileError> UserFile::write(const fs::path& path, std::string_view bytes, mode_t newFileMode) {
    auto written = writeChecked(path, bytes, newFileMode, std::nullopt, {});
    if (written) (void)UserFile::sweepTemporaries(path);
    return written;
}

std::expected<void, UserFileError> UserFile::writeOver(const fs::path& path, std::string_view bytes,
                                                       const std::optional<FileSnapshot>& basis, mode_t newFileMode,
                                                       const std::vector<fs::path>& inPlaceRecords) {
    auto written = writeChecked(path, bytes, newFileMode,
                                std::optional<std::optional<FileSnapshot>>(std::in_place, basis), inPlaceRecords);
    if (written) (void)UserFile::sweepTemporaries(path);
    return written;
}

int UserFile::sweepTemporaries(const fs::path& path) {
    if (path.empty()) return 0;
    const auto landing = UserFile::target(path);
    if (!landing || landing->filename().empty()) return 0;
    return sweepAtomicTemporaries(landing->parent_path(), landing->filename().string());
}

bool UserFile::isTornWrite(std::string_view found, std::string_view before, std::string_view after) {
    // An empty file is one the person emptied: a write over text never leaves nothing.
    if (found.empty() || found == before || found.size() > std::max(before.size(), after.size())) return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const char c = found[i];
        if (!((i < after.size() && c == after[i]) || (i < before.size() && c == before[i]) || c == '\0')) return false;
    }
    return true;
}

}  // namespace quorlane
