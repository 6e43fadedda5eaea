// The user's desktop learns the program at launch: its entry, the quorlane:// handler and the
// icon, without overriding a handler the user chose or breaking a linked mimeapps.list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/shell/DesktopRegistration.hpp"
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

}  // namespace
using namespace app_unit_ShellDesktopRegistrationTests;
}  // namespace quorlane
