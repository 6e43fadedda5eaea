/*
 * Replaces files so that an interrupted save cannot leave a half-written target, clears up
 * temporary files such saves leave behind, and keeps folders private. writeFileAtomically() names
 * its temporary file with atomicTemporaryName() and locks it with holdTemporaryFile().
 * sweepAtomicTemporaries() depends on both: it recognises leftovers by that exact name and skips
 * files whose lock is taken. A change to the name's form must therefore be made in the maker and
 * the matcher together.
 */
#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FolderOwner.hpp"
#include "base/UUID.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace quorlane {

namespace {

std::unexpected<AtomicFileError> failure(const char* operation) {
    // Reads errno, so it has to be called straight after the failing call; this is why the callers
    // below build the error before they unlink the temporary file.
    return std::unexpected(AtomicFileError{operation, errno});
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 lower-case hexadecimal with the version-4 and RFC 4122 variant nibbles.
bool isLowerVersion4UUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!isLowerHex(text[i])) {
            return false;
        }
    }
    // Index 14 holds the version digit and index 19 the variant digit, whose two top bits are 10
    // and which is therefore 8, 9, a or b.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}


}  // namespace

std::string atomicTemporaryName(std::string_view fileName) {
    std::string id = UUID::random().uuidString();
    // isLowerVersion4UUID() rejects capitals, so without this step a sweep could miss the files
    // that saves leave behind.
    for (char& c : id)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string name = ".";
    name.append(fileName).append(".").append(id).append(".tmp");
    return name;
}

bool isAtomicTemporaryName(std::string_view name, std::string_view fileName) {
    const std::size_t idSize = 36;
    // The exact length comes first because it keeps the indexing below in range. For a 6-character
    // file name the total is 1 + 6 + 1 + 36 + 4 = 48, with the second dot at index 7 and the id
    // from index 8.
    if (name.size() != 1 + fileName.size() + 1 + idSize + 4) return false;
    if (name[0] != '.' || name.substr(1, fileName.size()) != fileName || name[1 + fileName.size()] != '.') return false;
    if (!name.ends_with(".tmp")) return false;
    return isLowerVersion4UUID(name.substr(fileName.size() + 2, idSize));
}

int sweepAtomicTemporaries(const std::filesystem::path& folder, std::string_view fileName,
                           std::chrono::seconds minimumAge) {
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    int removed = 0;
    // Errors go to ec instead of being thrown: a folder that cannot be read ends the loop, and the
    // files removed so far are still counted.
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isAtomicTemporaryName(name, fileName)) continue;
        struct stat st{};
        // Only regular files of this user: never a link, never someone else's.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A change time in the future gives a negative age, so such a file is kept. The age also
        // covers the moment between a writer creating its file and locking it.
        if (now - changed < minimumAge) continue;
        // A writer holds a lock on its temporary file while it works: a stalled one keeps it.
        const FileDescriptor held(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Taking the lock without waiting shows that no writer holds it. The descriptor lives
        // until the end of this pass, so the lock is still held during the unlink.
        if (held.get() < 0 || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

// The result is ignored so that a save goes on where locking fails; its temporary file is then
// protected from a sweep by its age alone.
void holdTemporaryFile(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

std::string AtomicFileError::describe() const { return operation + ": " + std::strerror(code); }

std::expected<void, AtomicFileError> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                         mode_t mode) {
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary file sits beside the target because rename cannot move a file across file
    // systems.
    const auto temporary = folder / atomicTemporaryName(target.filename().string());

    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (file.get() < 0) return failure("create");
    holdTemporaryFile(file.get());
    auto removeTemporary = [&] { ::unlink(temporary.c_str()); };
    // Run as root, a file replaced keeps its owner, and a new one is its folder owner's.
    if (struct stat existing{}; ::geteuid() == 0) {
        if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            [[maybe_unused]] const bool kept = ::fchown(file.get(), existing.st_uid, existing.st_gid) == 0;
        } else {
            FolderOwner::give(file.get(), folder);
        }
    }
    // The umask must not widen or narrow the mode we were asked for.
    if (::fchmod(file.get(), mode) != 0) {
        auto err = failure("chmod");
        removeTemporary();
        return err;
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // A write may take only part of the data, so the loop advances by what was written. Empty
        // input skips the loop and produces an empty file.
        ssize_t written = ::write(file.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            auto err = failure("write");
            removeTemporary();
            return err;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file whose contents were never stored.
    if (::fsync(file.get()) != 0) {
        auto err = failure("sync");
        removeTemporary();
        return err;
    }
    // release() gives up ownership so that the descriptor is not closed a second time on leaving
    // the function. Closing also ends the lock, so until the rename only the file's age keeps a
    // sweep away.
    if (::close(file.release()) != 0) {
        auto err = failure("close");
        removeTemporary();
        return err;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        auto err = failure("rename");
        removeTemporary();
        return err;
    }
    // Syncing the folder makes the rename itself durable. Its failure is not reported, because the
    // target already has the new contents.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename has happened
    return {};
}

std::expected<void, AtomicFileError> ensurePrivateFolder(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    // is_directory follows links, so a link to a folder is accepted here, and
    // tightenPrivateFolder() then leaves it alone.
    if (std::filesystem::is_directory(folder, ec)) {
        tightenPrivateFolder(folder, mode);
        return {};
    }
    // The folders this call makes, outermost first.
    std::vector<std::filesystem::path> missing;
    // Walks upwards until something exists: for /a/b/c/d with only /a present, the list becomes
    // /a/b, /a/b/c. The root is its own parent, which is what the break guards against.
    for (auto p = folder.parent_path(); !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
    }
    if (!missing.empty()) {
        // These parents get the default permissions; mode applies to the last folder alone.
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) return std::unexpected(AtomicFileError{"mkdir", ec.value()});
        for (const auto& made : missing) FolderOwner::give(made);
    }
    if (::mkdir(folder.c_str(), mode) == 0) {
        ::chmod(folder.c_str(), mode);  // mkdir's mode passes through the umask
        FolderOwner::give(folder);
        return {};
    }
    // EEXIST means that something already has this name, perhaps a folder another process made
    // since the check above. A folder is accepted and tightened; anything else is reported as
    // ENOTDIR.
    if (errno != EEXIST) return failure("mkdir");
    if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(AtomicFileError{"mkdir", ENOTDIR});
    tightenPrivateFolder(folder, mode);
    return {};
}

bool tightenPrivateFolder(const std::filesystem::path& folder, mode_t mode) {
    // Opened without following a link, so a folder the user linked elsewhere is left as it is.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return false;
    struct stat st{};
    // Checked on the open descriptor, so the folder examined is the one changed below even if the
    // path is renamed meanwhile.
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    // Bits are only removed, never added: 0755 against 0700 has 0055 too many and becomes 0700,
    // while 0500 has none and stays as it is.
    if ((st.st_mode & 07777 & ~mode) == 0) return false;
    return ::fchmod(dir.get(), (st.st_mode & 07777) & mode) == 0;
}

}  // namespace quorlane
