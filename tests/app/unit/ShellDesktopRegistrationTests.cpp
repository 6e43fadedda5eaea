// The user's desktop learns the program at launch: its entry, the quorlane:// handler and the
// icon, without overriding a handler the user chose, breaking a linked mimeapps.list or touching
// an entry or icon of the person's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/DesktopRegistration.hpp"
#include "base/AtomicFile.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_ShellDesktopRegistrationTests {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopRegistration, TheEntryStartsThisExecutableWithTheURL) {
    const auto entry = DesktopRegistration::entryText("/opt/My Apps/quorlane");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_NE(entry->find("\nExec=\"/opt/My Apps/quorlane\" %u\n"), std::string::npos) << *entry;
    EXPECT_NE(entry->find("\nIcon=quorlane\n"), std::string::npos);
    EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/quorlane;\n"), std::string::npos);
    EXPECT_FALSE(DesktopRegistration::entryText("relative/quorlane"));
    // A plain path goes in as it is.
    const auto plain = DesktopRegistration::entryText("/usr/local/bin/quorlane");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("\nExec=/usr/local/bin/quorlane %u\n"), std::string::npos) << *plain;
}

TEST(DesktopRegistration, TheHandlerGoesIntoTheDefaultsUnlessOneIsChosen) {
    const std::string ours = "x-scheme-handler/quorlane=quorlane.desktop";
    const struct {
        const char* before;
        std::optional<std::string> after;
    } cases[] = {
        {"", "[Default Applications]\n" + ours + "\n"},
        {"[Added Associations]\nx-scheme-handler/quorlane=quorlane.desktop;\n",
         "[Added Associations]\nx-scheme-handler/quorlane=quorlane.desktop;\n\n[Default Applications]\n" + ours + "\n"},
        {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nimage/png=gimp.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n\n[Added Associations]\nimage/png=gimp.desktop;\n"},
        {"[Default Applications]\nx-scheme-handler/quorlane=quorlane.desktop\n", std::nullopt},
        {"[Default Applications]\n x-scheme-handler/quorlane = my-fork.desktop;\n", std::nullopt},  // the user's choice
        // A byte-order mark is not part of the group's name, and stays.
        {"\xEF\xBB\xBF[Default Applications]\ntext/html=firefox.desktop\n",
         "\xEF\xBB\xBF[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n"},
        {"\xEF\xBB\xBF[Default Applications]\nx-scheme-handler/quorlane=my-fork.desktop\n", std::nullopt},
        // Lines end as the file's own do.
        {"[Default Applications]\r\ntext/html=firefox.desktop\r\n",
         "[Default Applications]\r\ntext/html=firefox.desktop\r\n" + ours + "\r\n"},
        {"[Added Associations]\r\nimage/png=gimp.desktop;\r\n",
         "[Added Associations]\r\nimage/png=gimp.desktop;\r\n\r\n[Default Applications]\r\n" + ours + "\r\n"},
        // A last line without its end gets the file's, not a bare line feed, when a line follows it.
        {"[Default Applications]\r\ntext/html=firefox.desktop",
         "[Default Applications]\r\ntext/html=firefox.desktop\r\n" + ours + "\r\n"},
        {"[Added Associations]\r\nimage/png=gimp.desktop;",
         "[Added Associations]\r\nimage/png=gimp.desktop;\r\n\r\n[Default Applications]\r\n" + ours + "\r\n"},
        {"[Default Applications]\r\ntext/html=firefox.desktop\r\n\r\n[Added Associations]\r\nimage/png=gimp.desktop;",
         "[Default Applications]\r\ntext/html=firefox.desktop\r\n" + ours +
             "\r\n\r\n[Added Associations]\r\nimage/png=gimp.desktop;"},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopRegistration::withSchemeHandler(c.before), c.after) << c.before;
}

TEST(DesktopRegistration, LaunchesKeepTheEntryCurrentAndFollowALinkedMimeappsList) {
    test::TempDir home;
    const auto icons = home / "prefix-icons";
    std::filesystem::create_directories(icons / "48x48" / "apps");
    std::filesystem::create_directories(icons / "scalable" / "apps");
    std::ofstream(icons / "48x48" / "apps" / "quorlane.png") << "png bytes";
    std::ofstream(icons / "scalable" / "apps" / "quorlane.svg") << "<svg/>";
    // A dotfile manager keeps mimeapps.list elsewhere and links it in.
    std::filesystem::create_directories(home / "dotfiles");
    std::filesystem::create_directories(home / "config");
    std::ofstream(home / "dotfiles" / "mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
    std::filesystem::create_symlink(home / "dotfiles" / "mimeapps.list", home / "config" / "mimeapps.list");

    DesktopRegistration::Paths paths{home / "data", home / "config", "/usr/local/bin/quorlane", icons};
    DesktopRegistration::ensure(paths);
    const auto entry = home / "data" / "applications" / "quorlane.desktop";
    EXPECT_NE(fileText(entry).find("Exec=/usr/local/bin/quorlane %u"), std::string::npos);
    EXPECT_EQ(fileText(home / "data" / "icons" / "hicolor" / "48x48" / "apps" / "quorlane.png"), "png bytes");
    EXPECT_EQ(fileText(home / "data" / "icons" / "hicolor" / "scalable" / "apps" / "quorlane.svg"), "<svg/>");
    EXPECT_TRUE(std::filesystem::is_symlink(home / "config" / "mimeapps.list"));
    EXPECT_EQ(fileText(home / "dotfiles" / "mimeapps.list"),
              "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorlane=quorlane.desktop\n");

    // The program moved: the next launch points the entry at its new place.
    paths.executable = "/home/someone/.local/bin/quorlane";
    DesktopRegistration::ensure(paths);
    EXPECT_NE(fileText(entry).find("Exec=/home/someone/.local/bin/quorlane %u"), std::string::npos);
}

class DesktopRegistrationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(icons / "48x48" / "apps");
        std::ofstream(icons / "48x48" / "apps" / "quorlane.png") << "png bytes";
        std::filesystem::create_directories(entry.parent_path());
        std::filesystem::create_directories(home / "config");
    }
    mode_t modeOf(const std::filesystem::path& path) const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    test::TempDir home;
    std::filesystem::path icons = home / "prefix-icons";
    std::filesystem::path entry = home / "data" / "applications" / "quorlane.desktop";
    std::filesystem::path icon = home / "data" / "icons" / "hicolor" / "48x48" / "apps" / "quorlane.png";
    DesktopRegistration::Paths paths{home / "data", home / "config", "/usr/local/bin/quorlane", icons};
};

TEST_F(DesktopRegistrationFiles, WhatThePersonWroteOrLinkedStaysAsItIs) {
    const std::string own = "[Desktop Entry]\nType=Application\nName=Quorlane\n# with my locale\n"
                            "Exec=env LANG=fr_FR.UTF-8 /usr/local/bin/quorlane %u\nMimeType=x-scheme-handler/quorlane;\n";
    std::ofstream(entry) << own;
    std::filesystem::create_directories(icon.parent_path());
    std::ofstream(icon) << "my own icon";
    DesktopRegistration::ensure(paths);
    EXPECT_EQ(fileText(entry), own);
    EXPECT_EQ(fileText(icon), "my own icon");

    // The program's entry as the person edited it (the mark line kept) is theirs too.
    std::filesystem::remove(entry);
    DesktopRegistration::ensure(paths);
    std::string edited = fileText(entry);
    ASSERT_NE(edited.find("X-Quorlane-Generated="), std::string::npos) << edited;
    edited.replace(edited.find("Exec=/usr/local/bin/quorlane %u"), 31, "Exec=/usr/local/bin/quorlane --flag %u");
    std::ofstream(entry, std::ios::trunc) << edited;
    paths.executable = "/opt/quorlane/bin/quorlane";
    DesktopRegistration::ensure(paths);
    EXPECT_EQ(fileText(entry), edited);

    // A link into dotfiles, even to what the program once wrote: neither the link nor its file changes.
    std::filesystem::create_directories(home / "dotfiles");
    const auto kept = *DesktopRegistration::entryText("/usr/local/bin/quorlane");
    std::ofstream(home / "dotfiles" / "quorlane.desktop") << kept;
    std::filesystem::remove(entry);
    std::filesystem::create_symlink(home / "dotfiles" / "quorlane.desktop", entry);
    DesktopRegistration::ensure(paths);
    EXPECT_TRUE(std::filesystem::is_symlink(entry));
    EXPECT_EQ(fileText(home / "dotfiles" / "quorlane.desktop"), kept);
}

TEST_F(DesktopRegistrationFiles, TheProgramsOwnEntryFollowsTheProgramAndKeepsItsMode) {
    // What versions without the mark wrote for this very program is taken over, and marked.
    std::ofstream(entry) << *DesktopRegistration::entryText("/usr/local/bin/quorlane");
    ::chmod(entry.c_str(), 0600);
    DesktopRegistration::ensure(paths);
    EXPECT_NE(fileText(entry).find("X-Quorlane-Generated="), std::string::npos) << fileText(entry);
    EXPECT_EQ(modeOf(entry), 0600u);
    EXPECT_EQ(fileText(icon), "png bytes");

    paths.executable = "/opt/quorlane/bin/quorlane";
    DesktopRegistration::ensure(paths);
    EXPECT_NE(fileText(entry).find("\nExec=/opt/quorlane/bin/quorlane %u\n"), std::string::npos) << fileText(entry);
    EXPECT_EQ(modeOf(entry), 0600u);
}

TEST_F(DesktopRegistrationFiles, MimeappsListKeepsItsModeAndItsByteOrderMark) {
    const auto mimeapps = home / "config" / "mimeapps.list";
    std::ofstream(mimeapps) << "\xEF\xBB\xBF[Default Applications]\r\ntext/html=firefox.desktop\r\n";
    ::chmod(mimeapps.c_str(), 0600);
    DesktopRegistration::ensure(paths);
    EXPECT_EQ(fileText(mimeapps),
              "\xEF\xBB\xBF[Default Applications]\r\ntext/html=firefox.desktop\r\nx-scheme-handler/quorlane=quorlane.desktop\r\n");
    EXPECT_EQ(modeOf(mimeapps), 0600u);
    // Nothing more to add: the next launch leaves it as it is.
    DesktopRegistration::ensure(paths);
    const std::string again = fileText(mimeapps);
    EXPECT_EQ(std::count(again.begin(), again.end(), '['), 1);
}

// mimeapps.list is the person's file: with a second name (a backup, a dotfiles checkout) both
// names see the handler, and what their tools put on it stays.
TEST_F(DesktopRegistrationFiles, AHardLinkedMimeappsListGetsTheHandlerUnderEveryName) {
    const auto mimeapps = home / "config" / "mimeapps.list";
    std::ofstream(mimeapps) << "[Default Applications]\ntext/html=firefox.desktop\n";
    std::filesystem::create_hard_link(mimeapps, home / "mimeapps.backup");
    DesktopRegistration::ensure(paths);
    const std::string expected =
        "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorlane=quorlane.desktop\n";
    EXPECT_EQ(fileText(mimeapps), expected);
    EXPECT_EQ(fileText(home / "mimeapps.backup"), expected);
    EXPECT_EQ(std::filesystem::hard_link_count(mimeapps), 2u);
}

// A crash or a power cut in the middle of a write leaves a temporary file beside mimeapps.list,
// the entry or an icon: the next launch removes it, also when the file needs no change then. A
// writer's file that is still being written (held open, here by another process's save stalled
// on a slow disk) stays however old it is, and so does a look-alike of the person's.
TEST_F(DesktopRegistrationFiles, LeftoversOfInterruptedWritesGoAtLaunchAndAWritersStays) {
    DesktopRegistration::ensure(paths);
    const auto mimeapps = home / "config" / "mimeapps.list";
    const std::string leftover = ".mimeapps.list.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp";
    const std::string writing = ".mimeapps.list.1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d.tmp";
    const std::string entryLeftover = ".quorlane.desktop.2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e.tmp";
    const std::string iconLeftover = ".quorlane.png.3c4d5e6f-7a8b-4c9d-ae0f-2a3b4c5d6e7f.tmp";
    const std::vector<std::filesystem::path> gone = {mimeapps.parent_path() / leftover,
                                                     entry.parent_path() / entryLeftover,
                                                     icon.parent_path() / iconLeftover};
    const std::vector<std::filesystem::path> kept = {mimeapps.parent_path() / writing,
                                                     mimeapps.parent_path() / ".mimeapps.list.tmp-mine"};
    for (const auto& file : gone) std::ofstream(file) << "half";
    for (const auto& file : kept) std::ofstream(file) << "half";
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    for (const auto& file : gone) ::utimensat(AT_FDCWD, file.c_str(), old, 0);
    for (const auto& file : kept) ::utimensat(AT_FDCWD, file.c_str(), old, 0);
    const int held = ::open(kept[0].c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    holdTemporaryFile(held);

    const std::string before = fileText(mimeapps);
    DesktopRegistration::ensure(paths);
    EXPECT_EQ(fileText(mimeapps), before);
    for (const auto& file : gone) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;

    // The writer gave up (its process ended): its file is a leftover too.
    ::close(held);
    DesktopRegistration::ensure(paths);
    EXPECT_FALSE(std::filesystem::exists(kept[0]));
    EXPECT_TRUE(std::filesystem::exists(kept[1]));
}

}  // namespace
using namespace app_unit_ShellDesktopRegistrationTests;
}  // namespace quorlane
