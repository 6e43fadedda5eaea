#include "base/UserFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

constexpr int maximumLinkHops = 40;

std::unexpected<UserFileError> writeFailure(const char* operation, const fs::path& path, int code = errno) {
    return std::unexpected(UserFileError{UserFileError::Kind::write, operation, code, path, 0});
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

void syncFolderOf(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the data is written
}

// Every name of the file sees the new contents: written over the old ones, then cut to size.
[[nodiscard]] std::expected<void, UserFileError> rewriteInPlace(const fs::path& file, std::string_view bytes) {
    FileDescriptor out(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out.get() < 0) return writeFailure("open", file);
    struct stat st{};
    if (::fstat(out.get(), &st) != 0) return writeFailure("stat", file);
    if (!S_ISREG(st.st_mode))
        return std::unexpected(UserFileError{UserFileError::Kind::notRegularFile, "", EINVAL, file, 0});
    if (!writeAll(out.get(), bytes, 0)) return writeFailure("write", file);
    if (::ftruncate(out.get(), static_cast<off_t>(bytes.size())) != 0) return writeFailure("truncate", file);
    if (::fsync(out.get()) != 0) return writeFailure("sync", file);
    if (::close(out.release()) != 0) return writeFailure("close", file);
    return {};
}

// Writes a temporary file beside `file` with the given mode and owner and renames it over `file`.
[[nodiscard]] std::expected<void, UserFileError> replaceAtomically(const fs::path& file, std::string_view bytes,
                                                                   mode_t mode, uid_t owner, gid_t group,
                                                                   bool setOwner) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const fs::path temporary = folder / atomicTemporaryName(file.filename().string());
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return writeFailure("create", file);
    auto fail = [&](const char* operation) {
        auto error = writeFailure(operation, file);
        ::unlink(temporary.c_str());
        return error;
    };
    if (!writeAll(out.get(), bytes, 0)) return fail("write");
    if (::fsync(out.get()) != 0) return fail("sync");
    // The group is kept where the person may set it (a group they belong to); as root the owner too.
    if (::fchown(out.get(), setOwner ? owner : static_cast<uid_t>(-1), group) != 0 && setOwner) return fail("chown");
    // After the owner change, which may drop set-id bits; the umask must not narrow the mode.
    if (::fchmod(out.get(), mode) != 0) return fail("chmod");
    if (::close(out.release()) != 0) return fail("close");
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail("rename");
    syncFolderOf(file);
    return {};
}

}  // namespace

std::expected<fs::path, int> UserFile::target(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < maximumLinkHops; ++hop) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            return std::unexpected(errno);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        char buffer[PATH_MAX];
        const ssize_t size = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (size < 0) return std::unexpected(errno);
        const fs::path next(std::string(buffer, static_cast<std::size_t>(size)));
        current = next.is_absolute() ? next : (current.parent_path() / next).lexically_normal();
    }
    return std::unexpected(ELOOP);
}

std::expected<void, UserFileError> UserFile::write(const fs::path& path, std::string_view bytes, mode_t newFileMode) {
    using Kind = UserFileError::Kind;
    auto file = target(path);
    if (!file) return writeFailure("readlink", path, file.error());
    const bool root = ::geteuid() == 0;
    struct stat st{};
    if (::lstat(file->c_str(), &st) != 0) {
        if (errno != ENOENT) return writeFailure("stat", *file);
        const fs::path folder = file->parent_path().empty() ? fs::path(".") : file->parent_path();
        struct stat folderStat{};
        if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
            return std::unexpected(UserFileError{Kind::missingFolder, "", ENOENT, *file, 0});
        // As root (sudo -E), the new file is the folder owner's, as if they had made it.
        const bool giveAway = root && folderStat.st_uid != 0;
        return replaceAtomically(*file, bytes, newFileMode, folderStat.st_uid,
                                 giveAway ? folderStat.st_gid : static_cast<gid_t>(-1), giveAway);
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(UserFileError{Kind::notRegularFile, "", EINVAL, *file, 0});
    if (!root && st.st_uid != ::geteuid())
        return std::unexpected(UserFileError{Kind::otherOwner, "", EPERM, *file, st.st_uid});
    if ((st.st_mode & S_IWUSR) == 0) return std::unexpected(UserFileError{Kind::readOnly, "", EACCES, *file, 0});
    if (st.st_nlink > 1) return rewriteInPlace(*file, bytes);
    return replaceAtomically(*file, bytes, st.st_mode & 07777, st.st_uid, st.st_gid, root);
}

}  // namespace quorlane
