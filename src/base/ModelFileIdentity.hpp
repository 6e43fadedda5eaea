#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace quorlane {

// What tells one state of a file from another without reading it: its size, modification time,
// inode and change time. Rewriting bytes in place keeps the size and can be given the old
// modification time back, but it moves the change time, which no one can set.
struct ModelFileIdentity {
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::uint64_t inode = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const ModelFileIdentity&) const = default;

    static ModelFileIdentity of(const struct stat& info);
    // The regular file at `path` (through a link to one), none when there is none.
    static std::optional<ModelFileIdentity> at(const std::filesystem::path& path);
};

}  // namespace quorlane
