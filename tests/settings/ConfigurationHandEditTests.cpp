/*
 * Runs a FileConfigurationStore over a real config.json in a temporary folder and checks that a
 * person's edits, links, modes and ownership outlive the program's saves. The usual path is to
 * save a known configuration, change the file behind the store, let readOutsideChange take the
 * edit in or report it, then save a tray change and compare the file's text. Each table row gets a
 * fresh Files, so no state passes between rows. The ownership test needs root and a forked child
 * that gives root up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_ConfigurationHandEditTests {

namespace fs = std::filesystem;

// Swaps the first occurrence, so a search for an opening brace and newline hits the outermost
// object. A missing text is reported with EXPECT_NE, because ASSERT macros cannot be used in a
// function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The members are built in the order they are declared, each path from the one above it and the
// store last, so reordering them would read one not yet built. Destruction runs the other way: the
// store goes before its folder.
struct Files {
    test::TempDir dir;
    fs::path folder = dir / "quorlane";
    fs::path file = folder / "config.json";
    FileConfigurationStore store{file};

    std::string text() const { return dir.read("quorlane/config.json"); }
    void write(const std::string& text) const { dir.write("quorlane/config.json", text); }
};

// The program's file as a person finds it: a microphone, a language and a snap gap chosen.
Configuration chosen() {
    Configuration c = Configuration::defaultValue();
    c.speechToText.inputDeviceUID = "usb-mic";
    c.speechToText.language = "de";
    // The edit table searches the saved text for this number and for the language above, so
    // changing either here makes those edits fail in replaced.
    c.snap.gap = 4;
    return c.validated();
}

// A hand edit, then a change from the tray: what the person wrote is kept and what cannot be
// read is said; the program's change goes in wherever the file can take it.
TEST(ConfigurationHandEdits, EachEditSurvivesTheNextTrayChange) {
    // One row: edit turns the saved text into the person's version and trayChange is the program's
    // change after it. An empty said means the watch may report no fallback; a null check looks at
    // nothing further.
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> edit;
        bool watched;  // the file watch reads the edit before the tray change
        std::function<void(Configuration&)> trayChange;
        std::vector<std::string> keptText;  // in the file afterwards
        std::vector<std::string> goneText;
        std::string said;  // in the watch's notice or the save's error
        bool held;         // the tray change waits for the file to read
        std::function<void(const Configuration&)> check;
    };
    // The default has this switch on, so a save that goes through leaves false in the file and a
    // held one leaves true.
    const auto moveOff = [](Configuration& c) { c.moveEnabled = false; };
    const Case cases[] = {
        {"a typo value", [](const std::string& t) { return replaced(t, "\"gap\": 4", "\"gap\": \"six\""); }, true,
         moveOff, {"\"gap\": \"six\"", "\"moveEnabled\": false"}, {}, "snap.gap", false,
         [](const Configuration& c) { EXPECT_EQ(c.snap.gap, 4); }},
        {"a trailing comma", [](const std::string& t) { return t.substr(0, t.size() - 3) + ",\n}\n"; }, true, moveOff,
         {"},\n}\n", "\"moveEnabled\": true"}, {}, "a trailing comma", true, nullptr},
        {"a comment", [](const std::string& t) { return replaced(t, "{\n", "{\n  // my settings\n"); }, true, moveOff,
         {"// my settings", "\"moveEnabled\": true"}, {}, "line 2, column 3: a comment", true, nullptr},
        {"unknown and misspelled keys",
         [](const std::string& t) {
             auto out = replaced(t, "{\n", "{\n  \"_comment\": \"kept by hand\",\n  \"moveEnabeld\": false,\n");
             return replaced(out, "\"gap\": 4,", "\"gap\": 4,\n    \"myExtra\": [1, 2],");
         },
         true, moveOff, {"\"_comment\": \"kept by hand\",\n  \"moveEnabeld\": false,", "\"myExtra\": [1, 2],",
                         "\"moveEnabled\": false"},
         {}, "", false, nullptr},
        {"a key cleared by hand", [](const std::string& t) { return replaced(t, "\"language\": \"de\",", ""); }, true,
         moveOff, {"\"moveEnabled\": false"}, {"\"language\""}, "", false,
         [](const Configuration& c) { EXPECT_EQ(c.speechToText.language, std::nullopt); }},
        {"a key the program clears while an edit is unread",
         [](const std::string& t) { return replaced(t, "\"gap\": 4", "\"gap\": 30"); }, false,
         [](Configuration& c) {
             // The watch has not run, so the tray still carries gap 4 while the file says 30. The
             // save must put in the two cleared keys alone; writing the tray's whole configuration
             // would turn 30 back into 4.
             c.speechToText.inputDeviceUID.reset();
             c.speechToText.language.reset();
         },
         {"\"gap\": 30"}, {"\"inputDeviceUID\"", "\"language\""}, "", false,
         [](const Configuration& c) {
             EXPECT_EQ(c.snap.gap, 30);
             EXPECT_EQ(c.speechToText.inputDeviceUID, std::nullopt);
             EXPECT_EQ(c.speechToText.language, std::nullopt);
         }},
        {"switches the program keeps on",
         [](const std::string& t) {
             // The configuration read from this file still has both switches on. That difference
             // comes from the reading and not from a tray change, so the save must leave both at
             // false in the text.
             return replaced(replaced(t, "\"userWantsEnabled\": true", "\"userWantsEnabled\": false"),
                             "\"aiEnabled\": true", "\"aiEnabled\": false");
         },
         true, moveOff, {"\"userWantsEnabled\": false", "\"aiEnabled\": false", "\"moveEnabled\": false"}, {}, "", false,
         [](const Configuration& c) { EXPECT_TRUE(c.userWantsEnabled && c.aiEnabled); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        ASSERT_TRUE(f.store.save(chosen()));
        Configuration running = f.store.load();
        f.write(c.edit(f.text()));
        const std::string edited = f.text();

        if (c.watched) {
            auto outside = f.store.readOutsideChange();
            ASSERT_TRUE(outside);
            if (outside->edit) {
                // The tray change has to start from what was just read. Built on the older values
                // it would differ from the file in more than its own field, such as a language the
                // person has cleared.
                running = outside->edit->configuration;
                std::string fellBack;
                for (const auto& path : outside->edit->fellBack) fellBack += path + " ";
                // An empty search text is found in any string, so a row that expects silence
                // compares with the empty string instead.
                if (!c.said.empty()) EXPECT_NE(fellBack.find(c.said), std::string::npos) << fellBack;
                else EXPECT_EQ(fellBack, "");
            } else {
                ASSERT_TRUE(outside->problem);
                EXPECT_NE(outside->problem->find(c.said), std::string::npos) << *outside->problem;
                EXPECT_NE(outside->problem->find(f.file.string()), std::string::npos) << *outside->problem;
            }
        }
        Configuration tray = running;
        c.trayChange(tray);
        auto saved = f.store.save(tray.validated());
        // A held save fails as unreadable, names the same reason as the watch did and leaves the
        // file exactly as edited. The text checks below still run for it.
        if (c.held) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::unreadable);
            EXPECT_NE(saved.error().describe().find(c.said), std::string::npos) << saved.error().describe();
            EXPECT_EQ(f.text(), edited);
        } else {
            ASSERT_TRUE(saved) << saved.error().describe();
            if (c.check) c.check(*saved);
        }
        const std::string after = f.text();
        for (const auto& text : c.keptText) EXPECT_NE(after.find(text), std::string::npos) << text << "\n" << after;
        for (const auto& text : c.goneText) EXPECT_EQ(after.find(text), std::string::npos) << text << "\n" << after;
    }
}

// What the program cannot take, the person's own layout and what several tools put in a file
// cost not one byte: a change from the tray edits the text of its own values and nothing else.
TEST(ConfigurationHandEdits, ATrayChangeEditsOnlyItsOwnValuesText) {
    // An empty expected stands for the same text with moveEnabled turned from true to false, which
    // moved works out.
    struct Case {
        const char* name;
        std::string text;  // as the person keeps it
        std::function<void(Configuration&)> trayChange;
        std::string expected;
    };
    const auto moveOff = [](Configuration& c) { c.moveEnabled = false; };
    // The person's lines go between two of the program's keys, so they have to end with their own
    // comma.
    const auto pretty = [](const std::string& mine) {
        return "{\n  \"moveEnabled\": true,\n" + mine + "\n  \"snap\": {\n    \"gap\": 4\n  }\n}\n";
    };
    const auto moved = [](std::string text) { return replaced(text, "\"moveEnabled\": true", "\"moveEnabled\": false"); };
    // These texts hold what a parse and rewrite would lose or refuse: 1e400 is past the largest
    // double, about 1.8e308, and a lone \xe9 or \xff byte is not UTF-8. Of two equal keys the
    // later is in force, so with false then true the second changes. An added key goes in by name:
    // language between enabled and model, snap between moveEnabled and x.
    std::vector<Case> cases = {
        {"a number no double holds in a key of the person's", pretty("  \"myScale\": 1e400,"), moveOff, {}},
        {"a Latin-1 byte in a key of the person's", pretty("  \"myName\": \"caf\xe9\","), moveOff, {}},
        {"an integer beyond 64 bits in a key of the person's",
         pretty("  \"myBig\": 123456789012345678901234567890,\n  \"myExact\": 0.1000000000000000055511151231257827,"),
         moveOff, {}},
        {"a number no double holds in a key of the program's",
         "{\"snap\": {\"gap\": 1e400, \"enabled\": true}, \"moveEnabled\": true}", moveOff, {}},
        {"unsorted keys, four spaces and an object on one line",
         "{\n    \"snap\": {\"gap\": 4, \"enabled\": true},\n    \"zeta\": 1,\n    \"moveEnabled\": true,\n"
         "    \"alpha\": [1,2]\n}",
         moveOff, {}},
        {"duplicate keys of the person's", pretty("  \"_note\": \"first\",\n  \"_note\": \"second\","), moveOff, {}},
        {"a duplicate key of the program's: the copy in force changes",
         "{\n  \"moveEnabled\": false,\n  \"moveEnabled\": true\n}\n", moveOff,
         "{\n  \"moveEnabled\": false,\n  \"moveEnabled\": false\n}\n"},
        {"a byte-order mark and CRLF line ends",
         "\xEF\xBB\xBF{\r\n\t\"moveEnabled\": true,\r\n\t\"snap\": {\r\n\t\t\"gap\": 4\r\n\t}\r\n}\r\n", moveOff, {}},
        {"a key the program adds goes in sorted place in the file's layout",
         "\xEF\xBB\xBF{\r\n\t\"moveEnabled\": true,\r\n\t\"speechToText\": {\r\n\t\t\"enabled\": false,\r\n"
         "\t\t\"model\": 1e400\r\n\t}\r\n}\r\n",
         [](Configuration& c) { c.speechToText.language = "de"; },
         "\xEF\xBB\xBF{\r\n\t\"moveEnabled\": true,\r\n\t\"speechToText\": {\r\n\t\t\"enabled\": false,\r\n"
         "\t\t\"language\": \"de\",\r\n\t\t\"model\": 1e400\r\n\t}\r\n}\r\n"},
        {"a key the program clears goes with its line",
         "{\n  \"speechToText\": {\n    \"language\": \"de\",\n    \"mine\": 1e400\n  }\n}",
         [](Configuration& c) { c.speechToText.language.reset(); }, "{\n  \"speechToText\": {\n    \"mine\": 1e400\n  }\n}"},
        {"a new object in a compact file",
         "{\"moveEnabled\": true, \"x\": \"\xff\"}",
         [](Configuration& c) { c.snap.gap = 7; }, "{\"moveEnabled\": true, \"snap\": {\"gap\": 7}, \"x\": \"\xff\"}"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        fs::create_directories(f.folder);
        f.write(c.text);
        Configuration tray = f.store.load();
        c.trayChange(tray);
        auto saved = f.store.save(tray.validated());
        ASSERT_TRUE(saved) << saved.error().describe();
        // The whole text is compared, so a changed space, line end or key order fails the row as
        // much as a wrong value does.
        EXPECT_EQ(f.text(), c.expected.empty() ? moved(c.text) : c.expected);
        EXPECT_EQ(f.store.load(), *saved);
    }
}

// A deleted file is not an edit, so the watch must not bring the defaults in. The next save makes
// the file again with the full configuration and gives one notice; the save after that finds the
// file in place and adds none.
TEST(ConfigurationHandEdits, AFileDeletedWhileRunningIsWrittenAgainAndSaid) {
    Files f;
    std::vector<std::string> said;
    f.store.setOnNotice([&](const std::string& text) { said.push_back(text); });
    ASSERT_TRUE(f.store.save(chosen()));
    f.store.load();
    fs::remove(f.file);
    EXPECT_FALSE(f.store.readOutsideChange());  // nothing to take in: the settings in force stay
    Configuration tray = chosen();
    tray.resizeEnabled = false;
    ASSERT_TRUE(f.store.save(tray));
    EXPECT_EQ(f.store.load(), tray);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(f.file.string()), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("written again"), std::string::npos) << said[0];
    ASSERT_TRUE(f.store.save(chosen()));
    EXPECT_EQ(said.size(), 1u);
}

TEST(ConfigurationHandEdits, LinksModesAndHardLinksAreKept) {
    // A link into dotfiles not checked out yet: the file is made at the target, the link stays.
    {
        Files f;
        fs::create_directories(f.folder);
        fs::create_directories(f.dir / "dotfiles" / "quorlane");
        const auto target = f.dir / "dotfiles" / "quorlane" / "config.json";
        // A relative link is resolved from the folder it lies in, so this leads out of quorlane
        // and into dotfiles/quorlane, to target. It dangles until the save, and loading through it
        // gives the defaults.
        fs::create_symlink("../dotfiles/quorlane/config.json", f.file);
        EXPECT_EQ(f.store.load(), Configuration::defaultValue());
        ASSERT_TRUE(f.store.save(chosen()));
        EXPECT_TRUE(fs::is_symlink(f.file));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(f.store.load(), chosen());
    }
    // Its folder missing too: nothing is made anywhere, and the save says where.
    {
        Files f;
        fs::create_directories(f.folder);
        // The dotfiles folder is left out on purpose: the save must refuse to make it, and must
        // name the link's target, not the link.
        fs::create_symlink(f.dir / "dotfiles" / "config.json", f.file);
        auto saved = f.store.save(chosen());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::missingFolder);
        EXPECT_NE(saved.error().describe().find((f.dir / "dotfiles" / "config.json").string()), std::string::npos);
        EXPECT_FALSE(fs::exists(f.dir / "dotfiles"));
        EXPECT_TRUE(fs::is_symlink(f.file));
    }
    // The person's mode stays; a file with a second name is written in place.
    for (const mode_t mode : {mode_t(0640), mode_t(0644), mode_t(0600)}) {
        Files f;
        ASSERT_TRUE(f.store.save(Configuration::defaultValue()));
        ::chmod(f.file.c_str(), mode);
        // The second name rules out replacing the file by rename, which would leave backup.json
        // with the old text. The inode number and the backup's text are compared below for that
        // reason.
        fs::create_hard_link(f.file, f.dir / "backup.json");
        struct stat before{};
        ::stat(f.file.c_str(), &before);
        ASSERT_TRUE(f.store.save(chosen()));
        struct stat after{};
        ::stat(f.file.c_str(), &after);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(f.dir.read("backup.json"), f.text());
    }
    // chmod 444 is respected, also by root: left as it is and said.
    {
        Files f;
        ASSERT_TRUE(f.store.save(Configuration::defaultValue()));
        const std::string text = f.text();
        ::chmod(f.file.c_str(), 0444);
        // Root can write a file whatever its mode, so under root the refusal has to come from
        // looking at the mode bits and not from a failed open.
        auto saved = f.store.save(chosen());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ConfigurationStoreError::Kind::readOnly);
        EXPECT_NE(saved.error().advice().find("chmod u+w"), std::string::npos);
        EXPECT_EQ(f.text(), text);
        // Held on disk at once: a launch finds the change, runs with it over the file and says
        // it still waits.
        EXPECT_EQ(f.store.load(), chosen());
        // value_or turns a missing problem into an empty text, where the search finds nothing, so
        // the check fails instead of reading an empty optional.
        EXPECT_NE(f.store.loadProblem().value_or("").find("still cannot take"), std::string::npos);
        EXPECT_EQ(f.text(), text);
    }
}

// Run as root (sudo -E): the person's files stay theirs. Run as the person: a file root left is
// not theirs to replace, and is never moved aside.
TEST(ConfigurationHandEdits, OwnersAreKeptAndAnotherUsersFileIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    constexpr uid_t person = 4321;
    Files f;
    fs::permissions(f.dir.path(), fs::perms::all);  // the person may reach the test's folder
    ::chown(f.dir.path().c_str(), person, person);
    // Root does the saving here, so the new folder and file would be root's unless the store gives
    // them to the owner of the folder above.
    ASSERT_TRUE(f.store.save(Configuration::defaultValue()));
    struct stat st{};
    ::stat(f.folder.c_str(), &st);
    EXPECT_EQ(st.st_uid, person);  // the folder made as root is the person's
    ::stat(f.file.c_str(), &st);
    EXPECT_EQ(st.st_uid, person);
    EXPECT_EQ(st.st_gid, gid_t(person));
    ASSERT_TRUE(f.store.save(chosen()));
    ::stat(f.file.c_str(), &st);
    EXPECT_EQ(st.st_uid, person);

    // The file becomes root's; the person's own run leaves it and says whose it is.
    ::chown(f.file.c_str(), 0, 0);
    ::chmod(f.file.c_str(), 0600);
    const std::string text = f.text();
    // Giving up root cannot be undone, so the person's run happens in a child. It leaves with
    // _exit, because running on would take it through the parent's destructors and test reporting,
    // and the temporary folder with them.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since setgid is no longer allowed once setuid has given up root.
        // Exit code 2 means the ids could not be changed, 1 that the save was not refused as
        // expected.
        if (::setgid(person) != 0 || ::setuid(person) != 0) ::_exit(2);
        FileConfigurationStore theirs(f.file);
        auto saved = theirs.save(Configuration::defaultValue());
        const bool left = !saved && saved.error().kind == ConfigurationStoreError::Kind::otherOwner &&
                          saved.error().describe().find("root") != std::string::npos;
        ::_exit(left ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(f.text(), text);
    // With config.json as the sole entry, the refused save has left no temporary file behind and
    // moved nothing aside.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

}  // namespace settings_ConfigurationHandEditTests
}  // namespace quorlane
