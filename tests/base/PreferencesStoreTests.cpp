/*
 * Checks typed values and their conversions on the in-memory store, then saving to disk on
 * FilePreferencesStore. The file tests put a file, link, pipe or blocker in a temporary folder,
 * open a store on it, change entries, then look at the bytes, mode or kind of file left behind. A
 * failed save shows through lastWriteError(), while the new value stays readable for the run. A
 * second store opened on the same path tells what was saved from what is just in memory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/FilePreferencesStore.hpp"
#include "base/UUID.hpp"
#include "support/InMemoryPreferencesStore.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace base_PreferencesStoreTests {

TEST(PreferencesStore, TypedValuesAndConversions) {
    InMemoryPreferencesStore store;
    EXPECT_FALSE(store.contains("k"));
    EXPECT_EQ(store.boolValue("k"), std::nullopt);

    // The stored integer answers as a bool (2 gives true), as an int and as a double, but not as
    // text.
    store.setInt("k", 2);
    EXPECT_EQ(store.boolValue("k"), true);
    EXPECT_EQ(store.intValue("k"), 2);
    EXPECT_EQ(store.doubleValue("k"), 2.0);
    EXPECT_EQ(store.stringValue("k"), std::nullopt);

    store.setDouble("k", 2.75);
    EXPECT_EQ(store.intValue("k"), 2);
    // 1e300 is beyond what an integer can hold, so the answer is no value rather than a wrong
    // number; 2.75 above merely loses its fraction.
    store.setDouble("k", 1e300);
    EXPECT_EQ(store.intValue("k"), std::nullopt);
    store.setBool("k", false);
    EXPECT_EQ(store.intValue("k"), 0);
    store.setString("k", "text");
    EXPECT_EQ(store.stringValue("k"), "text");
    EXPECT_EQ(store.boolValue("k"), std::nullopt);

    store.removeValue("k");
    store.removeValue("absent");
    EXPECT_FALSE(store.contains("k"));
}

TEST(FilePreferencesStore, PersistsAcrossInstancesAndKeepsUnknownEntries) {
    test::TempDir dir;
    // Nothing here creates the quorlane folder, so the first save has to.
    const auto path = dir / "quorlane" / std::string(FilePreferencesStore::fileName);
    {
        // This store is gone at the end of the block, so the values read back later come from the
        // file and not from its memory.
        FilePreferencesStore store(path);
        EXPECT_FALSE(store.contains("a"));
        store.setBool("a", true);
        store.setInt("b", 3);
        store.setDouble("c", 0.25);
        store.setString("d", "caf\u00E9");
        EXPECT_EQ(store.lastWriteError(), std::nullopt);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; a newly made file is readable and writable by its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    FilePreferencesStore reread(path);
    EXPECT_EQ(reread.boolValue("a"), true);
    EXPECT_EQ(reread.intValue("b"), 3);
    EXPECT_EQ(reread.doubleValue("c"), 0.25);
    EXPECT_EQ(reread.stringValue("d"), "caf\u00E9");
    reread.removeValue("a");
    EXPECT_FALSE(FilePreferencesStore(path).contains("a"));

    dir.write("other.json", R"({"list": [1, 2], "flag": true})");
    FilePreferencesStore other(dir / "other.json");
    // An array has none of the store's value types, so the key reads as absent, yet saving another
    // entry must carry it along.
    EXPECT_FALSE(other.contains("list"));
    other.setBool("flag", false);
    EXPECT_NE(dir.read("other.json").find("\"list\""), std::string::npos);
}

// The person's file is never written over when it does not read: the change holds for the run.
TEST(FilePreferencesStore, UnreadableFileReadsAsEmptyAndIsLeftAsItIs) {
    test::TempDir dir;
    dir.write("preferences.json", "{ not json");
    // The capture starts before the store opens, so the complaint is caught whether the file is
    // read at construction or at the first lookup.
    test::LogCapture log;
    FilePreferencesStore store(dir / "preferences.json");
    EXPECT_FALSE(store.contains("a"));
    EXPECT_FALSE(log.messages("app").empty());
    store.setBool("a", true);
    EXPECT_EQ(store.boolValue("a"), true);
    EXPECT_TRUE(store.lastWriteError().has_value());
    EXPECT_EQ(dir.read("preferences.json"), "{ not json");
}

// Links, named pipes, modes, hand edits and leftovers of interrupted saves.
TEST(FilePreferencesStore, IsWrittenAsThePersonsOwnFile) {
    test::TempDir dir;
    const auto folder = dir / "quorlane";
    const auto path = folder / std::string(FilePreferencesStore::fileName);
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir / "dotfiles");
    // The link is made before its target exists, so the first save has to create prefs.json behind
    // the link instead of putting a plain file in the link's place.
    std::filesystem::create_symlink(dir / "dotfiles" / "prefs.json", path);
    {
        FilePreferencesStore store(path);
        store.setBool("a", true);
        EXPECT_EQ(store.lastWriteError(), std::nullopt);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(FilePreferencesStore(path).boolValue("a"), true);

    // A hand edit made while the store runs stays; only the changed entry is written.
    ::chmod((dir / "dotfiles" / "prefs.json").c_str(), 0644);
    // The store is opened first and the file edited behind its back: a save that wrote out what
    // was loaded at opening would lose "mine".
    FilePreferencesStore running(path);
    dir.write("dotfiles/prefs.json", R"({"a": true, "mine": "by hand"})");
    running.setInt("b", 2);
    const auto text = dir.read("dotfiles/prefs.json");
    EXPECT_NE(text.find("\"mine\": \"by hand\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"b\": 2"), std::string::npos) << text;
    struct stat info {};
    ::stat((dir / "dotfiles" / "prefs.json").c_str(), &info);
    // An existing file keeps the mode it had, unlike a new one, which gets 0600.
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    // A named pipe is neither read (no blocking) nor replaced.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    test::LogCapture log;
    FilePreferencesStore piped(path);
    piped.setBool("a", false);
    EXPECT_TRUE(piped.lastWriteError().has_value());
    EXPECT_TRUE(std::filesystem::is_fifo(path));

    // The saver's leftovers go when they are old; the person's look-alikes stay.
    std::filesystem::remove(path);
    const std::string leftover = ".preferences.json.0f8e3c1a-5b2d-4e6f-9a7b-1c2d3e4f5a6b.tmp";
    dir.write("quorlane/" + leftover, "half");
    dir.write("quorlane/.preferences.json.tmp-backup2024", "mine");
    // Both files get the same old access and modification times, so the name alone can decide
    // which one is swept.
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    for (const auto* name : {leftover.c_str(), ".preferences.json.tmp-backup2024"})
        ::utimensat(AT_FDCWD, (folder / name).c_str(), old, 0);
    // Opening the store is enough to start the sweep; no entry is set first.
    FilePreferencesStore swept(path);
    EXPECT_FALSE(std::filesystem::exists(folder / leftover));
    EXPECT_TRUE(std::filesystem::exists(folder / ".preferences.json.tmp-backup2024"));
}

// The person's file keeps every byte the program has no reason to change: numbers no double
// holds, the way they wrote numbers and escapes, line ends and indentation.
TEST(FilePreferencesStore, OnlyTheProgramsOwnValuesChangeInThePersonsText) {
    test::TempDir dir;
    const std::string text = "{\r\n    \"big\": 12345678901234567890123,\r\n    \"ratio\": 1.50,\r\n"
                             "    \"hundred\": 1e2,\r\n    \"name\": \"caf\\u00e9\",\r\n    \"onboarded\": false\r\n}\r\n";
    dir.write("preferences.json", text);
    FilePreferencesStore store(dir / "preferences.json");
    // Values the file holds already, as the launch sets them: nothing is written.
    store.setBool("onboarded", false);
    // Values are compared, not spellings: 1.5 equals the file's 1.50 and 100 equals 1e2, so
    // neither is rewritten.
    store.setDouble("ratio", 1.5);
    store.setInt("hundred", 100);
    EXPECT_EQ(dir.read("preferences.json"), text);

    store.setBool("onboarded", true);
    store.setInt("added", 3);
    store.removeValue("name");
    EXPECT_EQ(store.lastWriteError(), std::nullopt);
    // Removing "name" takes its whole line away, and "added" goes in last with the file's own CRLF
    // and four-space indent, after a comma added to the "onboarded" line.
    EXPECT_EQ(dir.read("preferences.json"),
              "{\r\n    \"big\": 12345678901234567890123,\r\n    \"ratio\": 1.50,\r\n    \"hundred\": 1e2,\r\n"
              "    \"onboarded\": true,\r\n    \"added\": 3\r\n}\r\n");
}

TEST(FilePreferencesStore, WriteFailureIsReported) {
    test::TempDir dir;
    // A path that runs through a plain file cannot be created by anyone, whereas a write-protected
    // folder would not stop a test run as root.
    dir.write("blocker", "a file where a folder should be");
    test::LogCapture log;
    FilePreferencesStore store(dir / "blocker" / "preferences.json");
    store.setBool("a", true);
    EXPECT_TRUE(store.lastWriteError().has_value());
    EXPECT_FALSE(log.messages("app").empty());
    EXPECT_EQ(store.boolValue("a"), true);  // kept for this run
}

}  // namespace
using namespace base_PreferencesStoreTests;
}  // namespace quorlane
