/*
 * Proves whether a file below a root has the expected SHA-256 and remembers the verdict. The
 * verdict is keyed by device, inode, size, both times and the digest, so a changed file misses the
 * map and is hashed anew. The lock covers the map but not the hashing, so two threads may hash the
 * same file at once.
 */
#include "models/ModelFileProofs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <stop_token>

#include "base/FileDescriptor.hpp"
#include "base/Text.hpp"
#include "models/NoFollowPath.hpp"
#include "models/Sha256.hpp"

namespace quorlane {

namespace {

std::int64_t nanosecondsOfProof(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool ModelFileProofs::matches(const std::filesystem::path& root, const std::filesystem::path& relative,
                              std::string_view sha256) {
    if (!Sha256::isHexDigest(sha256)) return false;
    const auto parent = NoFollowPath::openParent(root, relative);
    if (!parent) return false;
    // The checks and the hashing below all use this one descriptor, so replacing the path
    // meanwhile cannot swap the file being judged.
    const FileDescriptor file(::openat(parent->folder.get(), parent->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const Identity identity{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size),
                            nanosecondsOfProof(info.st_mtim), nanosecondsOfProof(info.st_ctim)};
    const auto key = std::tuple(identity, Text::lowercased(sha256));
    {
        const std::scoped_lock lock(mutex_);
        if (const auto found = known_.find(key); found != known_.end()) return found->second;
    }
    const auto digest = Sha256::ofFile(file.get(), std::stop_token{});
    if (!digest) return false;  // a read that failed proves nothing, and is tried again next time
    struct stat after {};
    // Changed while it was read: what was read is no proof of what is there.
    if (::fstat(file.get(), &after) != 0 || nanosecondsOfProof(after.st_ctim) != std::get<4>(identity)) return false;
    const bool same = *digest == std::get<1>(key);
    const std::scoped_lock lock(mutex_);
    // A mismatch is remembered too, which spares hashing the same wrong file again.
    known_[key] = same;
    return same;
}

}  // namespace quorlane
