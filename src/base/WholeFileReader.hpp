#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>

#include "base/ComputePool.hpp"
#include "base/ModelFileError.hpp"
#include "base/ReadDigest.hpp"

namespace quorlane {

// A whole file's bytes in one private region (`WeightArena`), which `store` keeps alive. The
// bytes are the caller's own copy, so they are writable.
struct WholeFile {
    std::shared_ptr<const void> store;  // null for an empty file
    std::span<std::byte> bytes;
};

// Reads a model file whole into private memory, never mapping it: a file cut short or rewritten
// in place later cannot reach what was read (a mapping would fault with SIGBUS). The file is read
// in pieces shared out on a compute pool, several at once: one thread alone copies from the page
// cache at well under the memory's bandwidth. Only a regular file is opened (non-blocking, so a
// named pipe is refused, not waited on); a file that changes size or time stamp while it is read
// is an error of kind `changed`. A stop ends the read after the pieces already started. With a
// `digest`, the bytes are hashed as they arrive (see ReadDigest), in the same pass.
namespace WholeFileReader {

inline constexpr std::size_t defaultPieceBytes = std::size_t{16} << 20;

[[nodiscard]] std::expected<WholeFile, ModelFileError> read(const std::filesystem::path& path, ComputePool& pool,
                                                            std::stop_token stop = {},
                                                            std::size_t pieceBytes = defaultPieceBytes,
                                                            ReadDigest* digest = nullptr);
// The same on a pool of its own of four threads (more rarely read faster).
[[nodiscard]] std::expected<WholeFile, ModelFileError> read(const std::filesystem::path& path,
                                                            std::stop_token stop = {}, ReadDigest* digest = nullptr);

}  // namespace WholeFileReader

}  // namespace quorlane
