#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <stop_token>
#include <fstream>
#include <string>
#include <thread>

#include "base/ComputePool.hpp"
#include "base/FileDescriptor.hpp"
#include "base/ModelFileIdentity.hpp"
#include "base/ReadDigest.hpp"
#include "base/WholeFileReader.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace base_WholeFileReaderTests {

namespace fs = std::filesystem;
using Kind = ModelFileError::Kind;

// Bytes that differ from place to place and are never zero, so that a range left unread shows.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(1 + (static_cast<std::uint32_t>(i) * 2654435761u >> 24) % 255);
    return bytes;
}

// Sizes around the pieces' edges: whole pieces, a few bytes past them (the end a share rounded
// down to pages would leave unread), less than a page, and files of many pieces read by fewer or
// more threads than there are pieces.
TEST(WholeFileReader, EveryByteOfFilesOfManyPiecesArrivesInPlace) {
    constexpr std::size_t page = 4096;
    const struct {
        std::size_t size;
        std::size_t pieceBytes;
    } cases[] = {
        {1, page},
        {page - 1, page},
        {page, page},
        {page + 1, page},
        {4 * page, page},
        {4 * page + 1, page},
        {4 * page + 3, page},
        {16 * page * 4 + 2, 16 * page},
        {5 * 16 * page + 7, 16 * page},
        {37 * page + 4095, 3 * page},
        {3 * 16 * page + 1, 20 * page},  // a piece size that is not a whole number of pages
        {3 * WholeFileReader::defaultPieceBytes + 3, WholeFileReader::defaultPieceBytes},
    };
    test::TempDir dir;
    ComputePool few(2, "q.test"), many(16, "q.test");
    for (const auto& c : cases) {
        const auto bytes = patternBytes(c.size);
        dir.write("file.bin", bytes);
        for (ComputePool* pool : {&few, &many}) {
            const auto read = WholeFileReader::read(dir / "file.bin", *pool, {}, c.pieceBytes);
            ASSERT_TRUE(read) << c.size << ": " << read.error().detail;
            ASSERT_EQ(read->bytes.size(), c.size);
            EXPECT_EQ(std::memcmp(read->bytes.data(), bytes.data(), c.size), 0)
                << c.size << " bytes in pieces of " << c.pieceBytes << " on " << pool->threadCount() << " threads";
        }
    }
    dir.write("empty.bin", "");
    const auto empty = WholeFileReader::read(dir / "empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
}

// What is at the path decides the kind: nothing, a folder, a pipe (never waited on), a device, a
// stop before the read.
TEST(WholeFileReader, WhatCannotBeReadSaysWhy) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    dir.write("file.bin", patternBytes(10'000));
    std::stop_source stopped;
    stopped.request_stop();
    ComputePool pool(2, "q.test");
    const struct {
        const char* name;
        fs::path path;
        std::stop_token stop;
        Kind kind;
    } cases[] = {
        {"absent", dir / "absent.bin", {}, Kind::absent},
        {"under a file", dir / "file.bin" / "inner.bin", {}, Kind::absent},
        {"a folder", dir / "folder", {}, Kind::notRegularFile},
        {"a pipe", dir / "pipe", {}, Kind::notRegularFile},
        {"a device", "/dev/zero", {}, Kind::notRegularFile},
        {"stopped", dir / "file.bin", stopped.get_token(), Kind::cancelled},
    };
    for (const auto& c : cases) {
        const auto read = WholeFileReader::read(c.path, pool, c.stop);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name << ": " << read.error().detail;
        EXPECT_FALSE(read.error().detail.empty()) << c.name;
    }
}

// A file whose time stamp moves on while it is read: the read either finished between two
// changes or says the file changed, never returns bytes of a moving file as good.
TEST(WholeFileReader, AFileThatChangesWhileItIsReadIsOfKindChanged) {
    test::TempDir dir;
    const auto path = dir / "file.bin";
    dir.write("file.bin", patternBytes(8u << 20));
    ComputePool pool(2, "q.test");
    int changedReads = 0;
    for (int attempt = 0; attempt < 50 && changedReads == 0; ++attempt) {
        std::atomic<bool> reading{true};
        std::jthread toucher([&] {
            const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            for (long n = 1; reading.load(); ++n) {
                const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000 + attempt, n % 1'000'000'000}};
                ::futimens(fd.get(), times);
            }
        });
        const auto read = WholeFileReader::read(path, pool, {}, 4096);
        reading = false;
        if (!read) {
            EXPECT_EQ(read.error().kind, Kind::changed) << read.error().detail;
            ++changedReads;
        }
    }
    EXPECT_GT(changedReads, 0);
}

// Memory the system refuses (an address space capped, as RLIMIT_AS or strict overcommit do) is
// the machine's fault: kind `resource`, with the bytes the read needed.
TEST(WholeFileReader, MemoryThatIsRefusedIsOfKindResourceWithTheBytesNeeded) {
    test::TempDir dir;
    const auto path = dir / "large.bin";
    constexpr std::uint64_t size = 512ull << 20;
    {
        std::ofstream(path, std::ios::binary) << 'x';
        fs::resize_file(path, size);  // sparse: nothing is written
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ComputePool pool(1, "q.test");
        std::ifstream status("/proc/self/status");
        std::uint64_t virtualKB = 0;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) virtualKB = std::stoull(line.substr(7));
        const rlim_t bound = (virtualKB << 10) + (64ull << 20);
        const rlimit limit{bound, bound};
        ::setrlimit(RLIMIT_AS, &limit);
        const auto read = WholeFileReader::read(path, pool);
        const std::uint64_t answer[2] = {read ? 99u : static_cast<std::uint64_t>(read.error().kind),
                                         read ? 0u : read.error().bytesNeeded};
        [[maybe_unused]] const auto written = ::write(report[1], answer, sizeof answer);
        ::_exit(0);
    }
    ::close(report[1]);
    std::uint64_t answer[2] = {100, 0};
    [[maybe_unused]] const auto got = ::read(report[0], answer, sizeof answer);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(answer[0], static_cast<std::uint64_t>(Kind::resource));
    EXPECT_EQ(answer[1], size);
}

// Keeps what it is fed, in the order fed, so a piece hashed out of order or twice shows.
struct RecordingHasher final : ReadDigest::Hasher {
    std::string* fed;
    explicit RecordingHasher(std::string* into) : fed(into) {}
    void update(std::span<const std::byte> bytes) override {
        fed->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string finishHex() override { return std::to_string(fed->size()); }
};

// The digest follows the read piece by piece, in the file's order, and stands only for a read
// that ended whole: an error or a stop leaves none, and a second ask answers the same.
TEST(WholeFileReader, ADigestTakenAsTheFileIsReadSeesEveryByteInOrder) {
    const test::TempDir dir;
    ComputePool pool(4u, "q.test");
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{4096 * 37 + 5}}) {
        SCOPED_TRACE(size);
        const auto path = dir / ("file-" + std::to_string(size));
        const auto bytes = patternBytes(size);
        std::ofstream(path, std::ios::binary) << bytes;
        std::string fed;
        ReadDigest digest(std::make_unique<RecordingHasher>(&fed));
        ASSERT_TRUE(WholeFileReader::read(path, pool, {}, 4096, &digest));
        const auto result = digest.result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->digest, std::to_string(size));
        EXPECT_TRUE(fed == bytes);
        EXPECT_EQ(result->identity, ModelFileIdentity::at(path));
        EXPECT_EQ(digest.result()->digest, result->digest);
    }
    std::string fed;
    ReadDigest missing(std::make_unique<RecordingHasher>(&fed));
    EXPECT_FALSE(WholeFileReader::read(dir / "absent", pool, {}, 4096, &missing));
    EXPECT_FALSE(missing.result());
    const auto path = dir / "stopped";
    std::ofstream(path, std::ios::binary) << patternBytes(4096 * 8);
    std::stop_source stop;
    stop.request_stop();
    ReadDigest stopped(std::make_unique<RecordingHasher>(&fed));
    EXPECT_FALSE(WholeFileReader::read(path, pool, stop.get_token(), 4096, &stopped));
    EXPECT_FALSE(stopped.result());
}

}  // namespace base_WholeFileReaderTests
}  // namespace quorlane
