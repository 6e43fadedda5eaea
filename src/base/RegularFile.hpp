#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace quorlane {

// Reading files that other programs (or the person) may have put anything at: only a regular
// file is read, opened without blocking (a named pipe or a device never holds the caller up),
// and never past `maximumBytes`.
namespace RegularFile {

// The whole file, following links; or errno: ENOENT/ENOTDIR when absent, EISDIR for a folder,
// EINVAL for anything else that is not a regular file, EFBIG beyond the cap.
[[nodiscard]] std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t maximumBytes);

// Whether `path`, links followed, is something other than a regular file (a FIFO, a device, a
// socket, a folder). False when it does not exist or cannot be looked at.
bool isOtherThanRegular(const std::filesystem::path& path);

}  // namespace RegularFile

}  // namespace quorlane
