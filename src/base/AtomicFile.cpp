#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace quorlane {

namespace {

std::unexpected<AtomicFileError> failure(const char* operation) {
    return std::unexpected(AtomicFileError{operation, errno});
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s.push_back(alphabet[generator() % (sizeof(alphabet) - 1)]);
    return s;
}


}  // namespace

std::string AtomicFileError::describe() const { return operation + ": " + std::strerror(code); }

std::expected<void, AtomicFileError> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                         mode_t mode) {
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string name = ".";
    name.append(target.filename().string()).append(".tmp-").append(randomSuffix());
    const auto temporary = folder / name;

    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (file.get() < 0) return failure("create");
    auto removeTemporary = [&] { ::unlink(temporary.c_str()); };
    // The umask must not widen or narrow the mode we were asked for.
    if (::fchmod(file.get(), mode) != 0) {
        auto err = failure("chmod");
        removeTemporary();
        return err;
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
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
    if (::fsync(file.get()) != 0) {
        auto err = failure("sync");
        removeTemporary();
        return err;
    }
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
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename has happened
    return {};
}

std::expected<void, AtomicFileError> ensurePrivateFolder(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        tightenPrivateFolder(folder, mode);
        return {};
    }
    auto parent = folder.parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(AtomicFileError{"mkdir", ec.value()});
    }
    if (::mkdir(folder.c_str(), mode) == 0) {
        ::chmod(folder.c_str(), mode);  // mkdir's mode passes through the umask
        return {};
    }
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
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 07777 & ~mode) == 0) return false;
    return ::fchmod(dir.get(), (st.st_mode & 07777) & mode) == 0;
}

}  // namespace quorlane
