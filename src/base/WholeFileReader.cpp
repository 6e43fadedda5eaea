/*
 * Fills one arena with a regular file's bytes by letting the pool's threads pread separate pieces
 * into it. The open descriptor is examined with fstat before the pieces are read and again after
 * them, and the bytes are handed over when both results agree. Failures inside the pieces go into
 * two shared flags, which are judged after the pool has finished and a stop has been ruled out. A
 * digest, when given, hears of the start, of completed pieces and of how the read ended.
 */
#include "base/WholeFileReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "base/FileDescriptor.hpp"
#include "base/ModelFileIdentity.hpp"
#include "base/WeightArena.hpp"

namespace quorlane::WholeFileReader {

namespace {

std::string wholeFileSystemError(const std::filesystem::path& path, const char* what, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Tells the digest how the read ended, whichever way it ends.
class WholeFileDigestEnd {
public:
    // Until whole() clears the pointer, the destructor reports a failed read, so an early return
    // or an exception after begin() still ends the digest.
    explicit WholeFileDigestEnd(ReadDigest* digest) : digest_(digest) {}
    ~WholeFileDigestEnd() {
        if (digest_ != nullptr) digest_->readFailed();
    }
    WholeFileDigestEnd(const WholeFileDigestEnd&) = delete;
    WholeFileDigestEnd& operator=(const WholeFileDigestEnd&) = delete;
    void whole(const ModelFileIdentity& identity) {
        if (digest_ != nullptr) digest_->readWhole(identity);
        digest_ = nullptr;
    }

private:
    ReadDigest* digest_;
};

}  // namespace

std::expected<WholeFile, ModelFileError> read(const std::filesystem::path& path, ComputePool& pool,
                                              std::stop_token stop, std::size_t pieceBytes, ReadDigest* digest) {
    using Kind = ModelFileError::Kind;
    // Non-blocking, so that a named pipe or a device is refused instead of waited on.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        // Saved before the message is built, which may change errno. ENOTDIR counts as absent too:
        // a path that leads through a plain file cannot name anything.
        const int error = errno;
        const auto kind = error == ENOENT || error == ENOTDIR ? Kind::absent
                          : error == ENOMEM                   ? Kind::resource
                                                              : Kind::io;
        return std::unexpected(ModelFileError{kind, wholeFileSystemError(path, "cannot open", error)});
    }
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        return std::unexpected(ModelFileError{Kind::io, wholeFileSystemError(path, "cannot read", errno)});
    if (!S_ISREG(before.st_mode))
        return std::unexpected(ModelFileError{Kind::notRegularFile, path.string() + " is not a regular file"});
    const auto size = static_cast<std::size_t>(before.st_size);
    // WeightArena::reserve gives null for 0 bytes, which further down would be reported as a lack
    // of memory.
    if (size == 0) {
        if (digest != nullptr) {
            digest->begin(nullptr, {}, pieceBytes);
            digest->readWhole(ModelFileIdentity::of(before));
        }
        return WholeFile{};
    }
    auto arena = WeightArena::reserve(size);
    std::byte* into = arena ? arena->take(size) : nullptr;
    if (into == nullptr)
        return std::unexpected(ModelFileError::resource(
            "not enough memory to read " + path.string() + " (" + std::to_string(size) + " bytes)", size));

    // Pieces of whole pages, the last one the rest: each thread takes the next as it comes free.
    pieceBytes = std::max<std::size_t>(4096, pieceBytes / 4096 * 4096);
    // Rounded up so that the rest gets a piece: 10000 bytes in pieces of 4096 make 3, the last one
    // 1808 bytes long.
    const std::size_t pieces = (size + pieceBytes - 1) / pieceBytes;
    if (digest != nullptr) digest->begin(arena, {into, size}, pieceBytes);
    WholeFileDigestEnd digestEnd(digest);
    std::atomic<int> failure{0};
    std::atomic<bool> cutShort{false};
    {
        const ComputePool::StopScope scope(pool, stop);
        pool.forEachPiece(pieces, [&](std::size_t piece, std::size_t) {
            const std::size_t end = std::min(size, (piece + 1) * pieceBytes);
            for (std::size_t at = piece * pieceBytes; at < end;) {
                if (failure.load(std::memory_order_relaxed) != 0 || cutShort.load(std::memory_order_relaxed)) return;
                // pread takes its own offset, so the threads can share one descriptor. It may
                // return less than asked; the loop then goes on from where it ended.
                const auto n = ::pread(fd.get(), into + at, end - at, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    failure.store(errno, std::memory_order_relaxed);
                    return;
                }
                // End of file before `size` bytes: the file became shorter after the first fstat.
                if (n == 0) {
                    cutShort.store(true, std::memory_order_relaxed);
                    return;
                }
                at += static_cast<std::size_t>(n);
            }
            // Reached when the whole piece is in memory; the returns above skip it, so the digest
            // is not told of a partly filled piece.
            if (digest != nullptr) digest->pieceRead(piece);
        });
    }
    // Checked first, because a stop can leave pieces unread without setting either flag.
    if (stop.stop_requested()) return std::unexpected(ModelFileError::cancelled());
    if (const int error = failure.load(); error != 0)
        return std::unexpected(ModelFileError{Kind::io, wholeFileSystemError(path, "cannot read", error)});
    struct stat after {};
    // A file that grew gives no short read, since reading ends at the old size; comparing the two
    // identities finds it.
    if (cutShort.load() || ::fstat(fd.get(), &after) != 0 || !(ModelFileIdentity::of(before) == ModelFileIdentity::of(after)))
        return std::unexpected(ModelFileError{Kind::changed, path.string() + " changed while it was read"});
    digestEnd.whole(ModelFileIdentity::of(after));
    return WholeFile{std::move(arena), {into, size}};
}

std::expected<WholeFile, ModelFileError> read(const std::filesystem::path& path, std::stop_token stop,
                                              ReadDigest* digest) {
    // Four threads whatever the cores: most of a read is the kernel zeroing and filling fresh
    // pages, and on a busy machine more threads get more of that done.
    std::optional<ComputePool> pool;
    // Starting a thread can throw system_error; the optional is then still empty and can be filled
    // by the second attempt.
    try {
        pool.emplace(4u, "q.reader");
    } catch (const std::system_error&) {
        pool.emplace(1u, "q.reader");  // no thread to spare: the caller reads alone
    }
    return read(path, *pool, std::move(stop), defaultPieceBytes, digest);
}

}  // namespace quorlane::WholeFileReader
