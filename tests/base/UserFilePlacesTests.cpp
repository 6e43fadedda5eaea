// A writable file is saved where no new file can take its place: bind-mounted on its own (as
// containers and impermanence setups do), on top of a read-only folder, in a folder its owner
// cannot write, or on a file system that cannot list attributes. It is written in place there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/UserFile.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace base_UserFilePlacesTests {

namespace fs = std::filesystem;

constexpr int skipped = 77;
constexpr uid_t nobody = 65534;

const std::string oldText = "{\n    \"snap\": {\"gap\": 8}\n}\n";
const std::string newText = "{\n    \"snap\": {\"gap\": 20}\n}\n";

std::string readFile(const fs::path& file) {
    std::string bytes;
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
        std::fclose(in);
    }
    return bytes;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process; its exit status: 0 passed, `skipped` with the reason on the
// pipe, else the failure on the pipe.
struct ChildResult {
    int status = -1;
    std::string said;
};

ChildResult inChild(const std::function<int(int)>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return {-1, "pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::_exit(body(channel[1]));
    }
    ::close(channel[1]);
    ChildResult result;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) result.said.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int say(int channel, const std::string& text, int status) {
    [[maybe_unused]] const auto written = ::write(channel, text.data(), text.size());
    return status;
}

// A mount namespace of this child's own, so that nothing it mounts reaches the machine.
bool privateMounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The save a program makes of the file at `file`: over what it read, then once more plainly.
int saveAndSay(int channel, const fs::path& file) {
    const auto basis = UserFile::read(file, 1 << 20);
    if (!basis) return say(channel, "read: " + std::string(std::strerror(basis.error())), 3);
    if (auto saved = UserFile::writeOver(file, newText, *basis); !saved)
        return say(channel, "writeOver: " + saved.error().reason(), 4);
    if (readFile(file) != newText) return say(channel, "writeOver left: " + readFile(file), 5);
    if (auto saved = UserFile::write(file, oldText + newText); !saved)
        return say(channel, "write: " + saved.error().reason(), 6);
    return 0;
}

class UserFilePlaces : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(folder);
        dir.write("quorlane/config.json", oldText);
        dir.write("source.json", oldText);
    }

    test::TempDir dir;
    fs::path folder = dir / "quorlane";
    fs::path file = folder / "config.json";
    fs::path source = dir / "source.json";
};

TEST_F(UserFilePlaces, AFileWithNoPlaceForANewOneBesideItIsWrittenInPlace) {
    struct Case {
        const char* name;
        // Makes the place in the child; an empty text when it is made, else why it cannot be.
        std::function<std::string(const fs::path& folder, const fs::path& file, const fs::path& source)> make;
        bool writtenThroughSource;
    };
    const std::vector<Case> cases = {
        {"a file bind-mounted on its own",
         [](const fs::path&, const fs::path& file, const fs::path& source) -> std::string {
             if (!privateMounts() || ::mount(source.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return std::string("no bind mounts here: ") + std::strerror(errno);
             return "";
         },
         true},
        {"a writable file mounted on a read-only folder",
         [](const fs::path& folder, const fs::path& file, const fs::path& source) -> std::string {
             if (!privateMounts() || ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
                 ::mount(source.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return std::string("no bind mounts here: ") + std::strerror(errno);
             return "";
         },
         true},
        {"the person's own file in a folder they cannot write",
         [](const fs::path& folder, const fs::path& file, const fs::path&) -> std::string {
             ::chmod(folder.c_str(), 0555);
             if (::geteuid() != 0) return "";
             // Root writes any folder: the person is another user here.
             if (::chown(folder.c_str(), nobody, nobody) != 0 || ::chown(file.c_str(), nobody, nobody) != 0 ||
                 ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                 return std::string("cannot become another user: ") + std::strerror(errno);
             return "";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("quorlane/config.json", oldText);
        dir.write("source.json", oldText);
        fs::permissions(folder, fs::perms::owner_all);
        const auto result = inChild([&](int channel) {
            if (const std::string why = c.make(folder, file, source); !why.empty()) return say(channel, why, skipped);
            const int status = saveAndSay(channel, file);
            if (status != 0) return status;
            // Written in place: nothing new was left in the folder.
            if (namesIn(folder) != std::vector<std::string>{"config.json"}) return say(channel, "a file was left beside it", 7);
            return 0;
        });
        ::chown(folder.c_str(), ::geteuid(), ::getegid());
        fs::permissions(folder, fs::perms::owner_all);
        if (result.status == skipped) {
            std::printf("[  SKIPPED ] %s: %s\n", c.name, result.said.c_str());
            continue;
        }
        EXPECT_EQ(result.status, 0) << result.said;
        const fs::path landed = c.writtenThroughSource ? source : file;
        EXPECT_EQ(readFile(landed), oldText + newText);
        if (c.writtenThroughSource) {
            EXPECT_EQ(readFile(file), oldText) << "the file under the mount is not the one saved";
        }
    }
}

// A file system that cannot list attributes (bindfs --xattr-none, as FUSE file systems without
// xattrs answer) may keep an ACL on the file behind it: a new file would not carry it.
TEST_F(UserFilePlaces, AFileOnAFileSystemThatCannotListAttributesKeepsItsInode) {
    if (::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    const fs::path behind = dir / "behind";
    const fs::path onTop = dir / "fuse";
    fs::create_directories(behind);
    fs::create_directories(onTop);
    dir.write("behind/config.json", oldText);
    struct stat before{};
    ASSERT_EQ(::stat((behind / "config.json").c_str(), &before), 0);
    const auto result = inChild([&](int channel) {
        if (!privateMounts()) return say(channel, std::string("no private mounts: ") + std::strerror(errno), skipped);
        const std::string mount = "bindfs --xattr-none " + behind.string() + " " + onTop.string() + " 2>&1";
        if (::system(mount.c_str()) != 0) return say(channel, "bindfs cannot mount here (no FUSE?)", skipped);
        const fs::path onFuse = onTop / "config.json";
        errno = 0;
        if (::listxattr(onFuse.c_str(), nullptr, 0) >= 0 || errno != ENOTSUP) {
            ::umount2(onTop.c_str(), MNT_DETACH);
            return say(channel, "bindfs lists attributes here", skipped);
        }
        const int status = saveAndSay(channel, onFuse);
        ::umount2(onTop.c_str(), MNT_DETACH);
        return status;
    });
    if (result.status == skipped) GTEST_SKIP() << result.said;
    EXPECT_EQ(result.status, 0) << result.said;
    struct stat after{};
    ASSERT_EQ(::stat((behind / "config.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced rather than written in place";
    EXPECT_EQ(readFile(behind / "config.json"), oldText + newText);
}

}  // namespace base_UserFilePlacesTests
using namespace base_UserFilePlacesTests;
}  // namespace quorlane
