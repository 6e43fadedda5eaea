/*
 * Checks how a window's instance and class names are mapped to an application's id and display
 * name. Desktop entry files are written into two temporary folders, which the resolver searches in
 * the order given, and a table of name pairs is resolved against them. Names that match no usable
 * entry fall back to the window's own names. The last step adds an entry afterwards and expects it
 * once refreshIfChanged has run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop/ApplicationIdentityResolver.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace platform_ApplicationIdentityResolverTests {

// The extra line lands inside the main group. The localised name before it and the action group
// after it are decoys: a reader that ignored locale keys or group headers wrongly would return
// "Lokal", "Not this" or the class "Wrong".
std::string entry(const std::string& name, const std::string& extra = {}) {
    return "# comment\n[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Lokal\n" + extra +
           "\n[Desktop Action new]\nName=Not this\nStartupWMClass=Wrong\n";
}

TEST(ApplicationIdentityResolver, MatchesDesktopEntriesByClassThenId) {
    test::TempDir home;
    test::TempDir system;
    // Both folders hold this file name, and the home folder is listed first, so its entry must
    // win.
    home.write("applications/firefox-esr.desktop", entry("Firefox ESR", "StartupWMClass=Firefox-esr"));
    system.write("applications/firefox-esr.desktop", entry("Shadowed"));
    system.write("applications/org.gnome.Nautilus.desktop", entry("Files"));
    // The subfolder becomes part of the id, turning kde/org.kde.kate.desktop into
    // kde-org.kde.kate. The file contains the escape \s, which stands for a space in the name.
    system.write("applications/kde/org.kde.kate.desktop", entry("Kate\\sEditor", "StartupWMClass=kate"));
    system.write("applications/xterm.desktop", entry("XTerm"));
    system.write("applications/gone.desktop", entry("Gone", "Hidden=true"));
    system.write("applications/link.desktop", "[Desktop Entry]\nType=Link\nName=A link\n");
    system.write("applications/noname.desktop", "[Desktop Entry]\nType=Application\n");

    // The third folder does not exist, and the resolver has to work with the other two regardless.
    ApplicationIdentityResolver resolver({home / "applications", system / "applications", home / "missing"});
    struct Case {
        std::string instance;
        std::string className;
        std::optional<ApplicationIdentity> expected;
    };
    // Matching ignores case, and the last dotted part of an id is enough: "nautilus" finds
    // org.gnome.Nautilus. Without a match the class name serves as both id and name, then the
    // instance if the class is empty; two empty names give nothing.
    const Case cases[] = {
        {"Navigator", "Firefox-esr", ApplicationIdentity{"firefox-esr", "Firefox ESR"}},
        {"org.gnome.Nautilus", "Org.gnome.Nautilus", ApplicationIdentity{"org.gnome.Nautilus", "Files"}},
        {"nautilus", "Nautilus", ApplicationIdentity{"org.gnome.Nautilus", "Files"}},
        {"kate", "Kate", ApplicationIdentity{"kde-org.kde.kate", "Kate Editor"}},
        {"xterm", "XTerm", ApplicationIdentity{"xterm", "XTerm"}},
        {"gone", "Gone", ApplicationIdentity{"Gone", "Gone"}},        // hidden entries do not count
        {"link", "Link", ApplicationIdentity{"Link", "Link"}},        // nor entries that are not applications
        {"noname", "NoName", ApplicationIdentity{"noname", "NoName"}},  // no Name: the class name
        {"xmessage", "Xmessage", ApplicationIdentity{"Xmessage", "Xmessage"}},
        {"only-instance", "", ApplicationIdentity{"only-instance", "only-instance"}},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance + "/" + c.className);
        EXPECT_EQ(resolver.resolve(c.instance, c.className), c.expected);
    }

    // A new entry is found once the folder changed.
    system.write("applications/xmessage.desktop", entry("Message"));
    // The folder's time is moved forward explicitly, because the write may fall into the same
    // timestamp tick as the earlier state and leave no visible change.
    std::filesystem::last_write_time(system / "applications",
                                     std::filesystem::last_write_time(system / "applications") + std::chrono::seconds(5));
    resolver.refreshIfChanged();
    EXPECT_EQ(resolver.resolve("xmessage", "Xmessage"), (ApplicationIdentity{"xmessage", "Message"}));
}

}  // namespace
using namespace platform_ApplicationIdentityResolverTests;
}  // namespace quorlane
