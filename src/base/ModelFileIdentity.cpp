/*
 * Builds a file's identity from the result of stat, folding each time stamp into one nanosecond
 * count so that identities compare as plain integers.
 */
#include "base/ModelFileIdentity.hpp"

#include <sys/stat.h>

namespace quorlane {

namespace {

std::int64_t fileIdentityNanoseconds(const struct timespec& time) {
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

ModelFileIdentity ModelFileIdentity::of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size), fileIdentityNanoseconds(info.st_mtim),
            static_cast<std::uint64_t>(info.st_ino), fileIdentityNanoseconds(info.st_ctim)};
}

std::optional<ModelFileIdentity> ModelFileIdentity::at(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return of(info);
}

}  // namespace quorlane
