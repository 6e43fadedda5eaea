#include <gtest/gtest.h>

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

    store.setInt("k", 2);
    EXPECT_EQ(store.boolValue("k"), true);
    EXPECT_EQ(store.intValue("k"), 2);
    EXPECT_EQ(store.doubleValue("k"), 2.0);
    EXPECT_EQ(store.stringValue("k"), std::nullopt);

    store.setDouble("k", 2.75);
    EXPECT_EQ(store.intValue("k"), 2);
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
    const auto path = dir / "quorlane" / std::string(FilePreferencesStore::fileName);
    {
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
    EXPECT_FALSE(other.contains("list"));
    other.setBool("flag", false);
    EXPECT_NE(dir.read("other.json").find("\"list\""), std::string::npos);
}

TEST(FilePreferencesStore, UnreadableFileReadsAsEmpty) {
    test::TempDir dir;
    dir.write("preferences.json", "{ not json");
    test::LogCapture log;
    FilePreferencesStore store(dir / "preferences.json");
    EXPECT_FALSE(store.contains("a"));
    EXPECT_FALSE(log.messages("app").empty());
    store.setBool("a", true);
    EXPECT_EQ(FilePreferencesStore(dir / "preferences.json").boolValue("a"), true);
}

TEST(FilePreferencesStore, WriteFailureIsReported) {
    test::TempDir dir;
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
