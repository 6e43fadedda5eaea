/*
 * Runs writeFileAtomically() and ensurePrivateFolder() on a real file system, in a temporary
 * folder per test. A write is judged from outside: what the target holds afterwards, its mode, the
 * operation a failure names and the number of entries left in the folder. That number exposes a
 * leftover temporary file, because new contents are written beside the target and then renamed
 * over it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "base/AtomicFile.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace base_AtomicFileTests {

// Uses lstat, so a symlink would report its own mode, not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFile, WritesWithModeAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "config.json", "{}"));
    ASSERT_TRUE(writeFileAtomically(dir / "config.json", "{\"a\": 1}"));
    EXPECT_EQ(dir.read("config.json"), "{\"a\": 1}");
    EXPECT_EQ(modeOf(dir / "config.json"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, ReplacesASymlinkInsteadOfWritingThroughIt) {
    test::TempDir dir;
    dir.write("elsewhere", "keep");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "config.json");
    ASSERT_TRUE(writeFileAtomically(dir / "config.json", "new"));
    EXPECT_EQ(dir.read("elsewhere"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "config.json"));
    EXPECT_EQ(dir.read("config.json"), "new");
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    test::TempDir dir;
    dir.write("config.json", "old");
    // A file-size limit makes write() fail the way a full disk would, also for root.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    rlimit tight = previous;
    // Below the 4096 bytes written next, so the write can't complete. With SIGXFSZ ignored,
    // write() reports an error; the signal's default action would end the test process.
    tight.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    auto result = writeFileAtomically(dir / "config.json", std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler belong to the whole process, so both are restored before the first ASSERT,
    // which would leave the test at once on failure.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().operation, "write");
    EXPECT_EQ(dir.read("config.json"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, MissingFolderAndFolderInTheWayFail) {
    test::TempDir dir;
    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "config.json", "x"));
    std::filesystem::create_directory(dir / "config.json");
    auto result = writeFileAtomically(dir / "config.json", "x");
    ASSERT_FALSE(result);
    // A regular file can't be renamed over a folder, so the failure comes only after the temporary
    // was written. The single entry counted below is that folder.
    EXPECT_EQ(result.error().operation, "rename");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, ConcurrentWritersNeverTearTheFile) {
    test::TempDir dir;
    // Both letter and length differ, so a mixed or cut-off file equals neither string.
    const std::string a(200'000, 'a'), b(300'000, 'b');
    std::jthread writerA([&] {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(writeFileAtomically(dir / "f", a));
    });
    std::jthread writerB([&] {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(writeFileAtomically(dir / "f", b));
    });
    for (int i = 0; i < 50; ++i) {
        auto contents = dir.read("f");
        // The reader may run before either writer has put the file in place.
        if (!contents.empty()) {
            EXPECT_TRUE(contents == a || contents == b);
        }
    }
}

TEST(AtomicFile, PrivateFolderIsCreatedWithMode) {
    test::TempDir dir;
    ::umask(022);
    ASSERT_TRUE(ensurePrivateFolder(dir / "a" / "quorlane"));
    EXPECT_EQ(modeOf(dir / "a" / "quorlane"), 0700u);
    EXPECT_TRUE(ensurePrivateFolder(dir / "a" / "quorlane"));
    dir.write("file", "x");
    // An existing folder is accepted, as the repeated call shows, but a regular file in its place
    // is an error.
    EXPECT_FALSE(ensurePrivateFolder(dir / "file"));
}

}  // namespace
using namespace base_AtomicFileTests;
}  // namespace quorlane
