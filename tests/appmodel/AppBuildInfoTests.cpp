/*
 * Checks a small JSON build record from raw text to display, and the lookup of the resource folder
 * and files it can come from. Decoding is all or nothing: a record that cannot be decoded equals a
 * default-constructed one, and the description tests rely on that, since absent values read
 * "Unavailable". The last tests touch real files, first in a temporary folder and then in the
 * build tree, where the content is whatever the build wrote, so only its shape is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "appmodel/AppBuildInfo.hpp"
#include "appmodel/AppBundle.hpp"
#include "base/DateText.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace appmodel_AppBuildInfoTests {

TEST(AppBuildInfo, DecodesTheFourFields) {
    const auto info = AppBuildInfo::decode(
        R"({"configuration":"Release","revision":"abc123","modified":true,"builtAt":"2024-03-05T14:07:09Z","extra":[1]})");
    EXPECT_EQ(info.configuration, "Release");
    EXPECT_EQ(info.revision, "abc123");
    EXPECT_EQ(info.modified, true);
    EXPECT_EQ(info.builtAt, "2024-03-05T14:07:09Z");

    // A null value and a missing key both end as an empty optional, while an explicit false stays
    // distinct from "not known".
    const auto partial = AppBuildInfo::decode(R"({"revision":null,"modified":false})");
    EXPECT_EQ(partial.revision, std::nullopt);
    EXPECT_EQ(partial.modified, false);
    EXPECT_EQ(partial.configuration, std::nullopt);
}

TEST(AppBuildInfo, AnythingUndecodableIsTheEmptyRecord) {
    // One field of the wrong type discards the whole record. The first case has a usable revision,
    // yet nothing of it may survive, because modified is a string.
    for (const char* data : {R"({"revision":"abc123","modified":"yes"})", R"({"revision":123})",
                             R"({"builtAt":false})", R"(["revision"])", "not json", ""})
        EXPECT_EQ(AppBuildInfo::decode(data), AppBuildInfo{}) << data;
    EXPECT_EQ(AppBuildInfo::decode(std::nullopt), AppBuildInfo{});
}

TEST(AppBuildInfo, RevisionDescription) {
    struct Case {
        std::optional<std::string> revision;
        std::optional<bool> modified;
        const char* text;
    };
    const Case cases[] = {
        {"abc123", true, "abc123 · modified source"},
        {"abc123", false, "abc123"},
        {"abc123", std::nullopt, "abc123"},
        {"", true, "Unavailable"},
        {std::nullopt, true, "Unavailable"},
    };
    for (const auto& c : cases) {
        AppBuildInfo info;
        info.revision = c.revision;
        info.modified = c.modified;
        EXPECT_EQ(info.revisionDescription(), c.text);
    }
    // Had decode kept the good revision here, the text would be "abc123".
    EXPECT_EQ(AppBuildInfo::decode(R"({"revision":"abc123","modified":"true"})").revisionDescription(), "Unavailable");
}

TEST(AppBuildInfo, BuildDateDescription) {
    AppBuildInfo info;
    EXPECT_EQ(info.buildDateDescription("en_US", "UTC"), "Unavailable");
    info.builtAt = "";
    EXPECT_EQ(info.buildDateDescription("en_US", "UTC"), "Unavailable");
    info.builtAt = "2024-03-05T14:07:09Z";
    EXPECT_EQ(info.buildDateDescription("en_GB", "Europe/London"), "5 Mar 2024, 14:07:09 GMT");
    // 14:07:09 at +02:00 is 12:07:09 UTC, and London runs one hour ahead of UTC in July, which
    // gives 13:07:09 BST.
    info.builtAt = "2024-07-05T14:07:09+02:00";
    EXPECT_EQ(info.buildDateDescription("en_GB", "Europe/London"), "5 Jul 2024, 13:07:09 BST");
    // Without an offset the text names no definite instant, so it cannot be converted to another
    // zone. The clock time is shown as written, with or without a locale and zone passed in.
    info.builtAt = "2024-03-05T14:07:09";
    EXPECT_EQ(info.buildDateDescription("en_GB", "UTC"), "2024-03-05 14:07:09 (build local time)");
    EXPECT_EQ(info.buildDateDescription(), "2024-03-05 14:07:09 (build local time)");
}

TEST(AppBuildInfo, LoadsFromAResourceFolder) {
    test::TempDir dir;
    EXPECT_EQ(AppBuildInfo::load(dir.path()), AppBuildInfo{});
    dir.write("build-info.json", R"({"revision":"0123456789ab","modified":false})");
    EXPECT_EQ(AppBuildInfo::load(dir.path()).revisionDescription(), "0123456789ab");
    EXPECT_EQ(AppBuildInfo::load({}), AppBuildInfo{});
}

TEST(AppBuildInfo, TheBuildTreeCarriesARecordOfThisBuild) {
    // Written by the build from git; the app finds it at bin/../share/quorlane.
    const auto info = AppBuildInfo::load(QUORLANE_BUILD_TREE_RESOURCES);
    // This has to be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(info.builtAt) << "no build-info.json in " << QUORLANE_BUILD_TREE_RESOURCES;
    EXPECT_TRUE(DateText::parseInternetDateTime(*info.builtAt)) << *info.builtAt;
    EXPECT_TRUE(info.configuration);
    // A record without a revision is accepted, but a revision must have 12 characters and come
    // with a modified flag.
    if (info.revision) {
        EXPECT_EQ(info.revision->size(), 12u);
        EXPECT_TRUE(info.modified);
    }
}

TEST(AppBundle, ResourcesLieBesideTheExecutablesFolder) {
    EXPECT_EQ(AppBundle::resourceDirectoryFor("/usr/local/bin/quorlane"), "/usr/local/share/quorlane");
    EXPECT_EQ(AppBundle::resourceDirectoryFor("/home/u/src/build/dev/bin/quorlane"),
              "/home/u/src/build/dev/share/quorlane");
    EXPECT_FALSE(AppBundle::resourceDirectory().empty());
}

TEST(AppBundle, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TempDir dir;
    dir.write("small.json", "{}");
    dir.write("big.json", std::string(100, 'x'));
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_EQ(AppBundle::readResource(dir.path(), "small.json"), "{}");
    // The file holds 100 bytes, one more than the limit passed here; it is refused as a whole, not
    // cut to 99.
    EXPECT_EQ(AppBundle::readResource(dir.path(), "big.json", 99), std::nullopt);
    EXPECT_EQ(AppBundle::readResource(dir.path(), "folder.json"), std::nullopt);
    EXPECT_EQ(AppBundle::readResource(dir.path(), "missing.json"), std::nullopt);
}

}  // namespace
using namespace appmodel_AppBuildInfoTests;
}  // namespace quorlane
