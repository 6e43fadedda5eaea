#include "agent/AgentTurnDumpFolder.hpp"
#include "base/FileDescriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "agent/AgentVerbose.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {


// Opens the folder, creating it when missing, and checks that it is this user's own folder and
// no symlink. Tightens its mode to 0700 when it is ours but looser.
FileDescriptor openPrivateFolder(const std::filesystem::path& folder) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(folder.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FileDescriptor();
        fd = ::open(folder.c_str(), flags);
    }
    FileDescriptor dir(fd);
    if (!dir) return dir;
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return FileDescriptor();
    if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return FileDescriptor();
    return dir;
}

// Removes everything inside the folder; errors are ignored.
void emptyFolder(int dirFd, const std::filesystem::path& folder) {
    DIR* listing = ::fdopendir(::dup(dirFd));
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : names) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) continue;
        std::error_code ignored;
        // Inside a folder only this user can change, so the path cannot be swapped under us;
        // remove_all does not follow symlinks.
        if (errno == EISDIR) std::filesystem::remove_all(folder / name, ignored);
    }
}

void writeFile(int dirFd, const std::string& name, std::span<const std::uint8_t> bytes) {
    FileDescriptor file(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return;
    ::fchmod(file.get(), 0600);  // in case the file was there with another mode
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::optional<SavedAgentTurn> AgentTurnDumpFolder::save(std::span<const std::uint8_t> png,
                                                        const std::vector<AgentTurnMark>& marks) {
    if (png.empty()) return std::nullopt;
    FileDescriptor dir;
    int n = 0;
    {
        std::lock_guard lock(mutex_);
        dir = openPrivateFolder(folder_);
        if (!dir) {
            Log::agent().warn("turn dump refused: {} is not a private folder of this user", folder_.string());
            return std::nullopt;
        }
        if (!cleared_) {
            emptyFolder(dir.get(), folder_);
            cleared_ = true;
        }
        n = ++turn_;
    }
    // The image work and the writes run outside the lock.
    SavedAgentTurn saved;
    const auto rawName = fmt::format("turn-{:03d}.png", n);
    writeFile(dir.get(), rawName, png);
    saved.raw = folder_ / rawName;
    if (!marks.empty()) {
        if (auto annotated = AgentVerbose::annotate(png, marks)) {
            const auto markedName = fmt::format("turn-{:03d}-marked.png", n);
            writeFile(dir.get(), markedName, *annotated);
            saved.marked = folder_ / markedName;
        }
    }
    return saved;
}

}  // namespace quorlane
