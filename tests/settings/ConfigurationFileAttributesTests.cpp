#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/FileConfigurationStore.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_ConfigurationFileAttributesTests {

namespace fs = std::filesystem;

// A POSIX ACL as the kernel stores it in system.posix_acl_access: a version, then entries of
// tag, permissions and id, little-endian.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xffffffff;
};
constexpr std::uint16_t userObject = 0x01, namedUser = 0x02, groupObject = 0x04, mask = 0x10, other = 0x20;

std::string aclBytes(const std::vector<AclEntry>& entries) {
    std::string bytes;
    const auto put = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// user::rw-, user:nobody:r--, group::r--, mask::r--, other::---, as setfacl -m u:nobody:r leaves it
// on a 0640 file.
const std::string nobodyMayRead =
    aclBytes({{userObject, 6}, {namedUser, 4, 65534}, {groupObject, 4}, {mask, 4}, {other, 0}});

std::optional<std::string> attribute(const fs::path& file, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

mode_t modeOf(const fs::path& file) {
    struct stat st{};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// Why this file system cannot hold the attributes the test needs; none when it can.
std::optional<std::string> unsupportedHere(const fs::path& folder) {
    const auto probe = folder / "probe";
    std::ofstream{probe};
    std::optional<std::string> why;
    if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
        why = "the file system of " + folder.string() + " keeps no user extended attributes (" + std::strerror(errno) + ")";
    else if (::setxattr(probe.c_str(), "system.posix_acl_access", nobodyMayRead.data(), nobodyMayRead.size(), 0) != 0)
        why = "the file system of " + folder.string() + " keeps no POSIX ACLs (" + std::strerror(errno) + ")";
    fs::remove(probe);
    return why;
}

// What the person and their tools put on config.json stays through a save from the tray: their
// extended attributes and the ACL that lets another account read it, whether the file is
// replaced or, with a second name, written in place; and a file without an ACL does not take
// one from its folder's default.
TEST(ConfigurationFileAttributes, ASaveKeepsExtendedAttributesAndTheAcl) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& file)> arrange;
        bool hasAcl;
    };
    const std::vector<Case> cases = {
        {"a file replaced by the save",
         [](const fs::path&, const fs::path& file) {
             ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "dotfiles", 8, 0), 0) << std::strerror(errno);
             ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", nobodyMayRead.data(),
                                  nobodyMayRead.size(), 0),
                       0)
                 << std::strerror(errno);
         },
         true},
        {"a file with a second name, written in place",
         [](const fs::path& folder, const fs::path& file) {
             ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "dotfiles", 8, 0), 0);
             ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", nobodyMayRead.data(),
                                  nobodyMayRead.size(), 0),
                       0);
             fs::create_hard_link(file, folder / "backup.json");
         },
         true},
        {"a file without an ACL in a folder with a default one",
         [](const fs::path& folder, const fs::path& file) {
             ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "dotfiles", 8, 0), 0);
             const std::string everyone = aclBytes({{userObject, 7}, {namedUser, 7, 65534}, {groupObject, 7},
                                                    {mask, 7}, {other, 7}});
             ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", everyone.data(), everyone.size(), 0),
                       0)
                 << std::strerror(errno);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto folder = dir / "quorlane";
        const auto file = folder / "config.json";
        fs::create_directories(folder);
        if (auto why = unsupportedHere(folder)) GTEST_SKIP() << *why;
        FileConfigurationStore store(file);
        ASSERT_TRUE(store.save(Configuration::defaultValue()));
        ::chmod(file.c_str(), 0640);
        c.arrange(folder, file);
        const mode_t mode = modeOf(file);

        Configuration tray = store.load();
        tray.moveEnabled = !tray.moveEnabled;
        auto saved = store.save(tray);
        ASSERT_TRUE(saved) << saved.error().describe();
        EXPECT_EQ(store.load().moveEnabled, tray.moveEnabled);
        EXPECT_EQ(attribute(file, "user.origin"), std::optional<std::string>("dotfiles"));
        EXPECT_EQ(attribute(file, "system.posix_acl_access"),
                  c.hasAcl ? std::optional(nobodyMayRead) : std::optional<std::string>());
        EXPECT_EQ(modeOf(file), mode);
    }
}

}  // namespace settings_ConfigurationFileAttributesTests
using namespace settings_ConfigurationFileAttributesTests;
}  // namespace quorlane
