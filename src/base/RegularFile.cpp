/*
 * Opens a path, checks through the open descriptor what it is, then reads it to the end in blocks.
 * Failures come back as errno values, and bytes already read are dropped.
 */
#include "base/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/FileDescriptor.hpp"

namespace quorlane::RegularFile {

std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t maximumBytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return std::unexpected(errno);
    struct stat st{};
    // Asking the descriptor rather than the path ties the check to the file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    // Refuses a large file before reading any of it; a size equal to the cap passes.
    if (static_cast<std::size_t>(st.st_size) > maximumBytes) return std::unexpected(EFBIG);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
        // A file that grows while it is read is held to the same cap.
        if (bytes.size() > maximumBytes) return std::unexpected(EFBIG);
    }
    return bytes;
}

bool isOtherThanRegular(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode);
}

}  // namespace quorlane::RegularFile
