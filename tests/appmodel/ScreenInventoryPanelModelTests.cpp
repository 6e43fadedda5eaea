/*
 * Drives the inventory panel's model with generated snapshots and checks the rows it lists, the
 * texts they show and the commands it passes on. A snapshot goes in through setSnapshot, rows come
 * out numbered from 1, and perform turns a row into a command for onCommand unless the model has
 * no snapshot or is loading.
 */
#include <gtest/gtest.h>

#include <limits>

#include "appmodel/ScreenInventoryPanelModel.hpp"

namespace quorlane {
namespace appmodel_ScreenInventoryPanelModelTests {

// Item i sits 10 units further right than the one before, and its box starts 3 to the left of its
// point. The fractional sizes are there to show how the texts round.
ScreenInventorySnapshot snapshotOf(int count, Rect display) {
    ScreenInventorySnapshot snapshot;
    snapshot.displayBounds = display;
    for (int i = 0; i < count; ++i) {
        ScreenInventoryItem item;
        item.id = "ui-" + std::to_string(i + 1);
        item.desktopPoint = {display.origin.x + 10.0 * i, display.origin.y + 5};
        item.desktopBox = Rect{{display.origin.x + 10.0 * i - 3, display.origin.y}, {24.9, 16.2}};
        snapshot.items.push_back(item);
    }
    return snapshot;
}

TEST(ScreenInventoryPanelModel, RowsNumberTheItemsAndCommandsWaitForIdle) {
    ScreenInventoryPanelModel model;
    int changes = 0;
    model.onChange = [&] { ++changes; };
    std::vector<std::pair<ScreenInventoryCommand, std::size_t>> commands;
    // Keeps the snapshot's size too, to prove that the handler receives the snapshot together with
    // the command.
    model.onCommand = [&](const ScreenInventoryCommand& c, const ScreenInventorySnapshot& s) {
        commands.push_back({c, s.items.size()});
    };
    EXPECT_TRUE(model.rows().empty());
    model.perform(ScreenInventoryActionKind::click, ScreenInventoryPanelRow{1, {}, {}});
    EXPECT_TRUE(commands.empty()) << "no snapshot";

    model.setSnapshot(snapshotOf(12, Rect{{1440, 0}, {1440, 900}}));
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[11].number, 12);
    EXPECT_EQ(rows[11].id(), "ui-12");
    EXPECT_EQ(rows[3].displayBounds, (Rect{{1440, 0}, {1440, 900}}));
    // Texts are relative to the display, which starts at x 1440: the first item's point at 1440
    // reads as 0.
    EXPECT_EQ(rows[0].pointText(), "screen (0, 5)");
    // The box starts at 1437, hence -3, and the fractions are dropped: 24.9 becomes 24 and 16.2
    // becomes 16.
    EXPECT_EQ(rows[0].boundsText(), "x -3, y 0, w 24, h 16");

    model.setLoading(true);
    model.perform(ScreenInventoryActionKind::doubleClick, rows[4]);
    EXPECT_TRUE(commands.empty()) << "loading";
    model.setLoading(false);
    model.perform(ScreenInventoryActionKind::doubleClick, rows[4]);
    // Exactly one command shows that the attempt made while loading was dropped, not kept for
    // later.
    ASSERT_EQ(commands.size(), 1u);
    // The command carries the row number, 5, and not the index 4.
    EXPECT_EQ(commands[0].first, (ScreenInventoryCommand{5, ScreenInventoryActionKind::doubleClick}));
    EXPECT_EQ(commands[0].second, 12u);
    // One change for the snapshot and one for each of the two loading switches; perform reports
    // none.
    EXPECT_EQ(changes, 3);

    ScreenInventoryPanelRow other = rows[4];
    other.number = 6;
    EXPECT_NE(other, rows[4]);
    other = rows[4];
    other.displayBounds = Rect{};
    EXPECT_NE(other, rows[4]);
}

// 1612.7 less 1440 is 172.7, shown as 172.
TEST(ScreenInventoryPanelModel, PointTextIsFromTheDisplaysCorner) {
    ScreenInventoryPanelRow row;
    row.item.desktopPoint = {1612.7, 88.2};
    row.displayBounds = Rect{{1440, 0}, {1440, 900}};
    EXPECT_EQ(row.pointText(), "screen (172, 88)");
    row.item.desktopPoint = {std::numeric_limits<double>::quiet_NaN(), 1e300};
    // NaN reads as 0 and a value beyond the integer range stops at the largest 64-bit integer;
    // casting either directly would be undefined behaviour.
    EXPECT_EQ(row.pointText(), "screen (0, 9223372036854775807)");
}

// A model that answers ten thousand items: the list keeps its first rows and states the rest.
TEST(ScreenInventoryPanelModel, AHugeInventoryListsItsFirstRowsAndCountsTheRest) {
    ScreenInventoryPanelModel model;
    EXPECT_EQ(model.unlistedCount(), 0u);
    model.setSnapshot(snapshotOf(10'000, Rect{{0, 0}, {1440, 900}}));
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), ScreenInventoryPanelModel::maximumRows);
    EXPECT_EQ(rows.back().number, std::int64_t(ScreenInventoryPanelModel::maximumRows));
    EXPECT_EQ(model.unlistedCount(), 10'000 - ScreenInventoryPanelModel::maximumRows);
    // Exactly at the limit nothing is left over, which guards against an off-by-one count.
    model.setSnapshot(snapshotOf(int(ScreenInventoryPanelModel::maximumRows), Rect{{0, 0}, {1440, 900}}));
    EXPECT_EQ(model.unlistedCount(), 0u);
}

}  // namespace appmodel_ScreenInventoryPanelModelTests
using namespace appmodel_ScreenInventoryPanelModelTests;
}  // namespace quorlane
