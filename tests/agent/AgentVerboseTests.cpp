/*
 * Checks the optional screenshot dumps of the agent: when they are on, where they go, how model
 * points map onto image pixels, how marks are drawn and how files are written. The level comes
 * from an environment variable, and the active coordinate space is shared by the whole process, so
 * tests that change either must put it back. The folder tests work on a real temporary directory
 * and check modes, numbering, the single clean-up and the refusal of folders that are not the
 * user's own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "agent/AgentVerbose.hpp"
#include "base/PngCodec.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace agent_AgentVerboseTests {

namespace fs = std::filesystem;

using test::ScopedEnv;

// Uses lstat so that a symbolic link would be measured itself and not its target. The mask drops
// the file type and keeps the permission bits together with the setuid, setgid and sticky bits.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Fills all four channels with 255, giving opaque white, so that any drawn mark stands out. The
// width is widened to size_t first so the byte count is not computed in int.
std::vector<std::uint8_t> whitePng(int width, int height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
    return *encodePng(image);
}

// Only a view: the string must outlive the span. A temporary passed here lasts until the end of
// the full expression, so the span must not be kept in a variable.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Unset, empty and exactly "0" mean off, and "full" or "2" give level 2. Anything else is level 1.
// The match is by exact text, so "FULL" and "00" both count as 1.
TEST(AgentVerbose, LevelFromTheVariable) {
    struct Case {
        const char* value;
        int level;
    };
    const Case cases[] = {{nullptr, 0}, {"", 0},  {"0", 0},    {"full", 2}, {"2", 2},
                          {"FULL", 1},  {"yes", 1}, {"1", 1}, {"00", 1}};
    for (const auto& c : cases) EXPECT_EQ(AgentVerbose::levelFor(c.value), c.level) << (c.value ? c.value : "unset");

    // Read on every call, never cached.
    {
        ScopedEnv env("QUORLANE_AGENT_VERBOSE", "full");
        EXPECT_EQ(AgentVerbose::level(), 2);
        EXPECT_TRUE(AgentVerbose::isOn());
    }
    ScopedEnv env("QUORLANE_AGENT_VERBOSE", "0");
    EXPECT_FALSE(AgentVerbose::isOn());
}

TEST(AgentVerbose, MapsModelPointsIntoImagePixels) {
    const Size image{1600, 1000};
    // Each axis is scaled by image size over model size: 400 * 1600 / 800 = 800 and 250 * 1000 /
    // 500 = 500.
    EXPECT_EQ(AgentVerbose::mapToImage({400, 250}, image, ModelCoordinateSpace::downsampledPixels({800, 500})),
              (Point{800, 500}));
    // A zero dimension would mean dividing by zero, so that axis passes through unscaled: x stays
    // 400 while y still becomes 500.
    EXPECT_EQ(AgentVerbose::mapToImage({400, 250}, image, ModelCoordinateSpace::downsampledPixels({0, 500})),
              (Point{400, 500}));
    EXPECT_EQ(AgentVerbose::mapToImage({400, 250}, image, ModelCoordinateSpace::downsampledPixels({800, 0})),
              (Point{800, 250}));
    EXPECT_EQ(AgentVerbose::mapToImage({400, 250}, image, ModelCoordinateSpace::imagePixels()), (Point{400, 250}));
    EXPECT_EQ(AgentVerbose::mapToImage({0.25, 0.5}, image, ModelCoordinateSpace::normalizedUnit()), (Point{400, 500}));

    EXPECT_EQ(AgentVerbose::activeSpace(), ModelCoordinateSpace::imagePixels());
    // The overload without a space reads this process-wide setting. It is set back to image pixels
    // below so that other tests in the same process see the starting value.
    AgentVerbose::setActiveSpace(ModelCoordinateSpace::normalizedUnit());
    EXPECT_EQ(AgentVerbose::mapToImage({0.5, 0.5}, image), (Point{800, 500}));
    AgentVerbose::setActiveSpace(ModelCoordinateSpace::imagePixels());
}

TEST(AgentVerbose, DumpFolderIsPerUser) {
    test::TempDir runtime;
    const fs::path temp = "/tmp";
    EXPECT_EQ(AgentVerbose::dumpDirFor(runtime.path().c_str(), temp, 1000), runtime.path() / "quorlane-agent-turns");
    // Falls back to a name carrying the user id, which keeps users apart in a shared temporary
    // folder. An unset, empty, relative or nonexistent runtime folder all lead there.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/run", "/no/such/runtime/folder"})
        EXPECT_EQ(AgentVerbose::dumpDirFor(unusable, temp, 1000), fs::path("/tmp/quorlane-agent-turns-1000"))
            << (unusable ? unusable : "unset");
}

TEST(AgentVerbose, SavesNothingWhenOff) {
    ScopedEnv env("QUORLANE_AGENT_VERBOSE", nullptr);
    // The real dump folder may already exist from an earlier run, so the test compares before and
    // after instead of demanding that it is absent.
    const bool existed = fs::exists(AgentVerbose::dumpDir());
    EXPECT_EQ(AgentVerbose::saveTurn(whitePng(4, 4), {}), std::nullopt);
    EXPECT_EQ(fs::exists(AgentVerbose::dumpDir()), existed);
}

TEST(AgentVerbose, MarkSizesFollowTheImageWidth) {
    // The line width is the image width over 400 and the radius the width over 80. At 100 pixels
    // the radius would be 1.25, so the lower bound of 8 applies.
    EXPECT_EQ(AgentVerbose::markLineWidth(800), 2.0);
    EXPECT_EQ(AgentVerbose::markRadius(800), 10.0);
    EXPECT_EQ(AgentVerbose::markLineWidth(4000), 10.0);
    EXPECT_EQ(AgentVerbose::markRadius(4000), 50.0);
    EXPECT_EQ(AgentVerbose::markRadius(100), 8.0);
}

TEST(AgentVerbose, AnnotateDrawsCrossHairAndCircle) {
    const auto png = whitePng(100, 80);
    const auto marked = AgentVerbose::annotate(png, {{{50, 30}, "button"}});
    ASSERT_TRUE(marked);
    auto image = decodePng(*marked);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 100);
    ASSERT_EQ(image->height, 80);
    // Green and blue may reach 39, which leaves room for blended edges while white still fails
    // clearly.
    auto isRed = [&](int x, int y) {
        const auto* p = image->pixel(x, y);
        return p[0] == 255 && p[1] < 40 && p[2] < 40;
    };
    auto isWhite = [&](int x, int y) {
        const auto* p = image->pixel(x, y);
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    EXPECT_TRUE(isRed(0, 30));   // horizontal line, full width
    EXPECT_TRUE(isRed(99, 29));  // 2 pixels wide: rows 29 and 30
    EXPECT_TRUE(isRed(50, 0));   // vertical line, full height
    EXPECT_TRUE(isRed(49, 79));
    EXPECT_TRUE(isRed(57, 29));  // ring of radius 8 around (50, 30)
    EXPECT_TRUE(isWhite(10, 10));
    // The pixel's centre lies about 6.4 from the mark, within the ring's inner edge at about 7,
    // and off both lines. It would turn red if the circle were filled.
    EXPECT_TRUE(isWhite(54, 34));  // inside the ring
    // Two rows below the horizontal line, so a line drawn too thick would show up here.
    EXPECT_TRUE(isWhite(10, 32));

    EXPECT_EQ(AgentVerbose::annotate(bytes("not a png"), {{{1, 1}, ""}}), std::nullopt);
}

// Gives each test its own temporary directory. folder_ is built from temp_, so temp_ must stay
// declared first. The folder is only named and not created, which lets each test choose what the
// dumper finds there.
class AgentTurnDumpFolderTest : public ::testing::Test {
protected:
    test::TempDir temp_;
    fs::path folder_ = temp_ / "turns";
};

TEST_F(AgentTurnDumpFolderTest, WritesNumberedPrivateFilesAndEmptiesTheFolderOnce) {
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::all);  // ours, but open to everyone
    temp_.write("turns/turn-007.png", "old run");
    temp_.write("turns/stale/inside.png", "old run");

    AgentTurnDumpFolder dumps(folder_);
    const auto png = whitePng(40, 30);
    const auto first = dumps.save(png, {});
    ASSERT_TRUE(first);
    // Numbering starts at 1 whatever was left in the folder. The old turn 7 and the nested stale
    // directory are removed before the first write.
    EXPECT_EQ(first->raw, folder_ / "turn-001.png");
    EXPECT_EQ(first->marked, std::nullopt);
    EXPECT_FALSE(fs::exists(folder_ / "turn-007.png"));
    EXPECT_FALSE(fs::exists(folder_ / "stale"));
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(first->raw), 0600u);
    // The raw file holds the caller's bytes exactly, not a re-encoded picture.
    EXPECT_EQ(temp_.read("turns/turn-001.png"), std::string(png.begin(), png.end()));

    temp_.write("turns/keep.txt", "written after the first turn");
    // With at least one mark, a second file is written beside the raw one under the same turn
    // number. The first save passed no marks and so reported no marked path.
    const auto second = dumps.save(png, {{{10, 10}, "a"}, {{20, 5}, "b"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->raw, folder_ / "turn-002.png");
    ASSERT_TRUE(second->marked);
    EXPECT_EQ(*second->marked, folder_ / "turn-002-marked.png");
    EXPECT_EQ(modeOf(*second->marked), 0600u);
    EXPECT_TRUE(decodePng(bytes(temp_.read("turns/turn-002-marked.png"))));
    EXPECT_TRUE(fs::exists(folder_ / "keep.txt"));  // emptied only once per process
}

TEST_F(AgentTurnDumpFolderTest, CreatesAMissingFolderPrivately) {
    AgentTurnDumpFolder dumps(folder_);
    ASSERT_TRUE(dumps.save(whitePng(4, 4), {}));
    EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(AgentTurnDumpFolderTest, EmptyDataDoesNotAdvanceTheTurn) {
    AgentTurnDumpFolder dumps(folder_);
    // Empty data is turned away before the folder is touched, which is why it still does not exist
    // afterwards. The next good save therefore gets number 1.
    EXPECT_EQ(dumps.save({}, {{{1, 1}, ""}}), std::nullopt);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(dumps.save(whitePng(4, 4), {})->raw.filename(), "turn-001.png");
}

TEST_F(AgentTurnDumpFolderTest, UndecodableDataIsWrittenWithoutAMarkedCopy) {
    AgentTurnDumpFolder dumps(folder_);
    // The raw bytes are kept even when they are no image. Only the marked copy needs decoding, so
    // its failure does not fail the save.
    const auto saved = dumps.save(bytes("not a png"), {{{1, 1}, ""}});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->marked, std::nullopt);
    EXPECT_EQ(temp_.read("turns/turn-001.png"), "not a png");
    EXPECT_FALSE(fs::exists(folder_ / "turn-001-marked.png"));
}

TEST_F(AgentTurnDumpFolderTest, RefusesASymlinkedFolder) {
    // Someone else's link in a shared temporary folder must not redirect the screenshots.
    const auto target = temp_ / "elsewhere";
    fs::create_directory(target);
    temp_.write("elsewhere/precious.txt", "keep me");
    fs::create_directory_symlink(target, folder_);

    AgentTurnDumpFolder dumps(folder_);
    // The refusal must come before the clean-up, because emptying the folder through the link
    // would delete the file in the target.
    EXPECT_EQ(dumps.save(whitePng(4, 4), {}), std::nullopt);
    EXPECT_EQ(temp_.read("elsewhere/precious.txt"), "keep me");
    EXPECT_FALSE(fs::exists(target / "turn-001.png"));
    EXPECT_TRUE(fs::is_symlink(folder_));
}

TEST_F(AgentTurnDumpFolderTest, RefusesAFileOrAnotherUsersFolder) {
    temp_.write("turns", "a file");
    EXPECT_EQ(AgentTurnDumpFolder(folder_).save(whitePng(4, 4), {}), std::nullopt);
    EXPECT_EQ(temp_.read("turns"), "a file");

    // Skipping ends the test at this point, after the plain file case has already been checked.
    // Giving a folder to another user needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
    const auto foreign = temp_ / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(AgentTurnDumpFolder(foreign).save(whitePng(4, 4), {}), std::nullopt);
    EXPECT_FALSE(fs::exists(foreign / "turn-001.png"));
}

}  // namespace
using namespace agent_AgentVerboseTests;
}  // namespace quorlane
