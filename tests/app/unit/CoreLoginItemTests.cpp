// "Start at Login" as an XDG autostart entry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/core/GeneratedFileMark.hpp"
#include "app/core/LoginItem.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_CoreLoginItemTests {

// A minimal template. @EXEC@ is the placeholder that the quoted program path replaces.
constexpr const char* entryTemplate = "[Desktop Entry]\nType=Application\nName=Quorlane\nExec=@EXEC@\n";

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.write("template.desktop.in", entryTemplate);
        // Only the template exists at this point. Tests that place an entry by hand must first
        // create the autostart folder, while setEnabled creates it by itself.
        paths = {temp / "config/autostart/quorlane.desktop", temp / "template.desktop.in", "/opt/quorlane/bin/quorlane"};
    }

    test::TempDir temp;
    LoginItem::Paths paths;
};

TEST_F(LoginItemTest, EnablingWritesTheEntryAndDisablingRemovesIt) {
    EXPECT_FALSE(LoginItem::isEnabled(paths));
    LoginItem::setEnabled(true, paths);
    EXPECT_TRUE(LoginItem::isEnabled(paths));
    const std::string written = temp.read("config/autostart/quorlane.desktop");
    // Searches for the text instead of comparing the whole file, because the written entry also
    // carries the mark.
    EXPECT_NE(written.find("[Desktop Entry]\nType=Application\nName=Quorlane\nExec=\"/opt/quorlane/bin/quorlane\"\n"),
              std::string::npos)
        << written;
    EXPECT_TRUE(GeneratedFileMark::carriesMark(written)) << written;
    struct stat info {};
    ASSERT_EQ(::stat(paths.autostartEntry.c_str(), &info), 0);
    // The mask keeps only the permission bits: the owner may write the entry and everyone may read
    // it.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    LoginItem::setEnabled(false, paths);
    EXPECT_FALSE(LoginItem::isEnabled(paths));
    EXPECT_FALSE(std::filesystem::exists(paths.autostartEntry));
}

TEST_F(LoginItemTest, AnEntryTheDesktopWouldSkipCountsAsOff) {
    std::filesystem::create_directories(paths.autostartEntry.parent_path());
    // Two separate keys switch an entry off, Hidden=true and X-GNOME-Autostart-enabled=false.
    // Either is enough.
    for (const char* text : {"[Desktop Entry]\nExec=x\nHidden=true\n", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"}) {
        std::ofstream(paths.autostartEntry) << text;
        EXPECT_FALSE(LoginItem::isEnabled(paths)) << text;
    }
    // Keys of other groups do not count.
    std::ofstream(paths.autostartEntry) << "[Desktop Entry]\nExec=x\n[Desktop Action off]\nHidden=true\n";
    EXPECT_TRUE(LoginItem::isEnabled(paths));
}

// The existing entry is on but starts another path with its own argument. Enabling again must keep
// it byte for byte.
TEST_F(LoginItemTest, AnEntryThatIsAlreadyOnIsLeftAlone) {
    std::filesystem::create_directories(paths.autostartEntry.parent_path());
    std::ofstream(paths.autostartEntry) << "[Desktop Entry]\nExec=/usr/bin/quorlane --custom\n";
    LoginItem::setEnabled(true, paths);
    EXPECT_EQ(temp.read("config/autostart/quorlane.desktop"), "[Desktop Entry]\nExec=/usr/bin/quorlane --custom\n");
}

// The mark alone does not decide ownership: a marked entry that was edited is kept, while an
// unmarked one with exactly the program's own text is removed.
TEST_F(LoginItemTest, TheProgramTouchesOnlyEntriesItWrote) {
    std::filesystem::create_directories(paths.autostartEntry.parent_path());
    const std::string own = "[Desktop Entry]\nExec=env LANG=de_DE.UTF-8 /usr/bin/quorlane\n# mine\n";
    const std::string ownOff = "[Desktop Entry]\nExec=/usr/bin/quorlane\nHidden=true\n";
    // Produces a real marked entry, which the next lines turn into the edited case.
    LoginItem::setEnabled(true, paths);
    std::string edited = temp.read("config/autostart/quorlane.desktop");
    edited.insert(edited.find("Exec="), "Comment=started with my session\n");  // the mark line stays
    const struct {
        const char* name;
        std::string text;
        bool wanted;
        bool leftAlone;
    } cases[] = {
        {"the person's own entry, switched off", own, false, true},
        {"the person's own entry, hidden, switched on", ownOff, true, true},
        {"the program's entry edited by the person", edited, false, true},
        // What versions without the mark wrote for this program is the program's.
        {"an unmarked entry of an earlier version", "[Desktop Entry]\nType=Application\nName=Quorlane\nExec=\"/opt/quorlane/bin/quorlane\"\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before setEnabled reads it. Truncating replaces what the previous case left.
        std::ofstream(paths.autostartEntry, std::ios::trunc) << c.text;
        test::LogCapture log;
        const auto problem = LoginItem::setEnabled(c.wanted, paths);
        if (c.leftAlone) {
            EXPECT_EQ(temp.read("config/autostart/quorlane.desktop"), c.text);
            const auto lines = log.messages("app");
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().find("is an entry of your own"), std::string::npos) << lines.back();
            // What the screen says is true to what stays on disk.
            ASSERT_TRUE(problem);
            EXPECT_TRUE(problem->starts_with(c.wanted ? "Quorlane still does not start at login: " + paths.autostartEntry.string()
                                                      : "Quorlane still starts at login: " + paths.autostartEntry.string()))
                << *problem;
            // In each kept case the entry's state is the opposite of what was asked: the visible
            // one stays on when switched off, and the hidden one stays off when switched on.
            EXPECT_EQ(LoginItem::isEnabled(paths), !c.wanted);
        } else {
            // A case that is not left alone asks for off, so success means no message and no file.
            EXPECT_FALSE(problem);
            EXPECT_FALSE(std::filesystem::exists(paths.autostartEntry));
        }
    }
}

// Run as root in a person's home (sudo -E): the folder and the entry it makes are the person's, so
// their own run can untick Start at Login.
TEST_F(LoginItemTest, RunAsRootWhatItMakesIsTheFolderOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    constexpr uid_t person = 4321;
    std::filesystem::create_directories(temp / "config");
    // Only this folder is handed over, so the owner expected below can come from nowhere else. The
    // autostart folder and the entry do not exist yet and must take it from here.
    ASSERT_EQ(::chown((temp / "config").c_str(), person, person), 0);
    EXPECT_FALSE(LoginItem::setEnabled(true, paths));
    for (const auto& made : {paths.autostartEntry.parent_path(), paths.autostartEntry}) {
        struct stat info {};
        // lstat examines the path itself, not the target of a link.
        ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_uid, person) << made;
        EXPECT_EQ(info.st_gid, gid_t(person)) << made;
    }
}

// The failure is told twice: as a message returned for the screen and as a log line with its own
// prefix.
TEST_F(LoginItemTest, AMissingTemplateIsLoggedAndLeavesTheItemOff) {
    test::LogCapture log;
    paths.entryTemplate = temp / "missing.in";
    const auto problem = LoginItem::setEnabled(true, paths);
    EXPECT_FALSE(LoginItem::isEnabled(paths));
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->starts_with("Start at Login could not be changed: the autostart template ")) << *problem;
    const auto lines = log.messages("app");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("login item update failed: ")) << lines.back();
}

TEST_F(LoginItemTest, WithoutAHomeFolderNothingIsWrittenBelowTheWorkingFolder) {
    // Both sources of a home folder, the environment and the account, come up empty, which leaves
    // the entry path empty.
    const auto noVariables = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const auto noAccount = []() -> std::optional<std::filesystem::path> { return std::nullopt; };
    auto unknown = LoginItem::defaultPaths(noVariables, noAccount);
    EXPECT_TRUE(unknown.autostartEntry.empty());
    // Template and program are filled in, so the missing entry path is the only reason left for
    // failing.
    unknown.entryTemplate = paths.entryTemplate;
    unknown.executable = paths.executable;

    const auto working = std::filesystem::current_path();
    // A path built from an empty home would be relative. Working inside the temporary folder makes
    // such a stray .config show up where the test looks for it.
    std::filesystem::current_path(temp.path());
    test::LogCapture log;
    LoginItem::setEnabled(true, unknown);
    EXPECT_FALSE(LoginItem::isEnabled(unknown));
    // The working folder belongs to the whole process, so it is restored before any assertion that
    // could end the test early.
    std::filesystem::current_path(working);

    EXPECT_FALSE(std::filesystem::exists(temp / ".config"));
    const auto lines = log.messages("app");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("login item update failed: ")) << lines.back();
}

TEST(LoginItemEntry, TheProgramPathIsQuotedAsOneArgument) {
    // The template is nothing but the Exec line, so each result shows the quoting alone.
    const auto text = [](const char* path) { return LoginItem::entryText("Exec=@EXEC@", path); };
    EXPECT_EQ(text("/usr/bin/quorlane").value(), "Exec=\"/usr/bin/quorlane\"");
    EXPECT_EQ(text("/home/a b/bin/q").value(), "Exec=\"/home/a b/bin/q\"");
    // " ` $ take a backslash, which the entry's string escaping doubles; a backslash becomes four.
    EXPECT_EQ(text("/x/\"$`/q").value(), "Exec=\"/x/\\\\\"\\\\$\\\\`/q\"");
    // The C++ literal doubles them once more: the eight backslashes here are four in the entry,
    // made from the single one in the path.
    EXPECT_EQ(text("/x\\y/q").value(), "Exec=\"/x\\\\\\\\y/q\"");
    // A percent sign introduces a field code in an Exec line, so a literal one is written twice.
    EXPECT_EQ(text("/50%/q").value(), "Exec=\"/50%%/q\"");
    // No text is produced for a path with a line break, which would split the entry's line, for a
    // relative path, or for a template without the placeholder.
    EXPECT_FALSE(text("/x\n/q"));
    EXPECT_FALSE(text("relative/q"));
    EXPECT_FALSE(LoginItem::entryText("Exec=quorlane", "/usr/bin/quorlane"));
}

}  // namespace
using namespace app_unit_CoreLoginItemTests;
}  // namespace quorlane
