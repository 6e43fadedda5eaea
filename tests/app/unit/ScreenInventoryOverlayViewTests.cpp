// The screen-inventory overlay's drawing and timing, on Qt's offscreen platform: where outlines
// and badges go, their colours and texts, and when the overlay hides itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../AppTestApplication.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/inventory/InventoryLabelView.hpp"
#include "app/inventory/InventoryOutlineView.hpp"
#include "app/inventory/ScreenInventoryOverlay.hpp"
#include "app/inventory/ScreenInventoryOverlayView.hpp"
#include "support/ManualClock.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace app_unit_ScreenInventoryOverlayViewTests {

using namespace std::chrono_literals;

// The label doubles as the id, so it is copied there before it is moved from. The point is the
// centre of the box: {40, 200} with size 50 by 30 gives (65, 215).
ScreenInventoryItem item(std::string label, Rect box) {
    ScreenInventoryItem out;
    out.id = label;
    out.label = std::move(label);
    out.desktopBox = box;
    out.desktopPoint = {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
    out.sourceTaskID = "ui-inventory";
    return out;
}

// The pixel size equals the display size, so one point is one pixel in these tests.
ScreenInventorySnapshot snapshot(std::vector<ScreenInventoryItem> items, Rect display = {{0, 0}, {1600, 1000}}) {
    ScreenInventorySnapshot out;
    out.profileID = "ui";
    out.profileName = "UI Elements";
    out.displayBounds = display;
    out.pixelSize = display.size;
    out.items = std::move(items);
    return out;
}

// Items stand 60 points apart and are 50 wide, the twentieth at x = 1180, so up to 20 of them fit
// the 1600 wide display without overlap. From the 21st on they would land on the first ones again.
// A count of 0 gives a snapshot with no items.
ScreenInventorySnapshot manyItems(std::size_t count) {
    std::vector<ScreenInventoryItem> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(item("Item " + std::to_string(i + 1), {{40.0 + 60 * double(i % 20), 200}, {50, 30}}));
    return snapshot(std::move(items));
}

// Drives the view by hand, without the overlay window or its timer. The view itself is never
// shown, which is why visibility is asked relative to it.
class ScreenInventoryOverlayViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }

    // A view the size of the display, drawing the snapshot.
    void draw(const ScreenInventorySnapshot& s) {
        // The size and the snapshot come first, because the item views are made from the snapshot
        // and then laid out within the view.
        view.resize(QSize(int(s.displayBounds.size.width), int(s.displayBounds.size.height)));
        view.setSnapshot(s);
        view.reconcileItemViews();
        view.layoutItems();
    }
    // isVisible() would be false for every child of a view that is not on screen; isVisibleTo()
    // tells whether the child would appear if the view did. Both halves of the pair must be
    // visible, and at() throws for an index that has no pair.
    bool drawn(std::size_t index) const {
        const auto& pair = view.itemViews().at(index);
        return pair.outline->isVisibleTo(&view) && pair.label->isVisibleTo(&view);
    }

    // The application before the first widget.
    bool applicationReady = (test::qtApplication(), true);
    // Has to stay below applicationReady: members are initialised in the order they are declared,
    // and SetUp() runs only after all of them, too late for a widget member.
    ScreenInventoryOverlayView view;
};

TEST_F(ScreenInventoryOverlayViewTest, BadgesAndOutlinesSitOnTheirItems) {
    // On a second display whose corner is at (1440, 0): boxes are drawn from that corner.
    const Rect display{{1440, 0}, {1600, 1000}};
    draw(snapshot(
        {
            item("Save", {{1840, 80}, {24, 16}}),          // 1: ordinary
            item("Top", {{1500, 5}, {100, 40}}),           // 2: 5 points below the top
            item("Edge of the display", {{3030, 300}, {8, 20}}),  // 3: 10 points from the right edge
            item("Line", {{1600, 400}, {1, 50}}),          // 4: one point wide: not drawn
            item("Flat", {{1600, 500}, {50, 0.5}}),        // 5: too flat: not drawn
            item("Wide", {{1600, 600}, {200, 40}}),        // 6: a thick outline
        },
        display));
    ASSERT_EQ(view.itemViews().size(), 6u);
    const auto& first = view.itemViews()[0];
    // The display's corner is taken off: 1840 - 1440 = 400.
    EXPECT_EQ(first.outline->geometry(), QRect(400, 80, 24, 16));
    EXPECT_EQ(first.outline->lineWidth(), 2);
    EXPECT_EQ(first.label->text(), "1 Save");
    const QRect badge = first.label->geometry();
    EXPECT_EQ(badge.x(), 400);
    // QRect::bottom() is the last row inside the rectangle, so one more gives the row where the
    // outline begins.
    EXPECT_EQ(badge.bottom() + 1, 80);  // on the outline's top edge
    EXPECT_EQ(badge.size(), first.label->fittingSize());

    EXPECT_EQ(view.itemViews()[1].label->geometry().y(), 0);  // slides down over the box
    const auto& edge = view.itemViews()[2];
    // The box starts at 3030 - 1440 = 1590 on a 1600 wide view. The 10 points left are too few for
    // the text, so the badge falls back to its minimum width and elides the label.
    EXPECT_EQ(edge.label->width(), ScreenInventoryOverlayView::minimumBadgeWidth);
    EXPECT_TRUE(edge.label->shownText().endsWith(QChar(0x2026)));  // cut at the tail

    // Items that are too thin keep their place in itemViews(), so index 5 still belongs to the
    // sixth item and badge numbers agree with the snapshot.
    EXPECT_FALSE(drawn(3));
    EXPECT_FALSE(drawn(4));
    EXPECT_TRUE(drawn(5));
    EXPECT_EQ(view.itemViews()[5].label->text(), "6 Wide");  // numbers stay after hidden items
    EXPECT_EQ(view.itemViews()[5].outline->lineWidth(), 4);
    // The stroke grows with the item: 2 for the 24 by 16 box, 3 for an argument of 48 and 4 for
    // the 200 by 40 box.
    EXPECT_EQ(ScreenInventoryOverlayView::outlineLineWidth(48), 3);

    EXPECT_EQ(view.header()->text(), "UI Elements: 6 items");
    EXPECT_EQ(view.header()->geometry(), QRect(QPoint(12, 12), view.header()->fittingSize()));

    // Where the window is kept when it cannot be translucent: the marks, not the space between.
    const QRegion region = view.drawnRegion();
    // The first outline begins at x = 400 and is 2 wide, so x = 401 is still on its left stroke,
    // while (412, 88) lies 12 across and 8 down, past the strokes on every side.
    EXPECT_TRUE(region.contains(QPoint(401, 90)));   // on the first outline
    EXPECT_FALSE(region.contains(QPoint(412, 88)));  // inside it
    EXPECT_TRUE(region.contains(QPoint(20, 20)));    // the header
    EXPECT_FALSE(region.contains(QPoint(800, 900)));
}

TEST_F(ScreenInventoryOverlayViewTest, ColoursRepeatEverySixItems) {
    draw(manyItems(8));
    const auto& palette = ScreenInventoryOverlayView::itemPalette();
    // QColor::rgb() reports full opacity whatever the alpha is, so hues can be compared although
    // outlines and badges are translucent; the alpha is checked on its own below.
    const auto rgb = [](const QColor& c) { return c.rgb(); };
    EXPECT_EQ(rgb(view.itemViews()[6].outline->strokeColor()), rgb(palette[0]));
    EXPECT_EQ(rgb(view.itemViews()[7].label->backgroundColor()), rgb(palette[1]));
    EXPECT_NEAR(view.itemViews()[0].outline->strokeColor().alphaF(), 0.92, 0.01);
    EXPECT_NEAR(view.itemViews()[0].label->backgroundColor().alphaF(), 0.95, 0.01);
    // Without two differing entries the checks above would also pass for a palette of one colour.
    EXPECT_NE(rgb(palette[0]), rgb(palette[1]));
}

TEST_F(ScreenInventoryOverlayViewTest, PairsAreKeptAndReused) {
    draw(manyItems(20));
    std::vector<InventoryOutlineView*> outlines;
    for (const auto& pair : view.itemViews()) outlines.push_back(pair.outline);
    draw(manyItems(3));
    // The list does not shrink with the snapshot: spare pairs are hidden and wait for a longer
    // one. Code that walks itemViews() must not take its size for the number of items.
    ASSERT_EQ(view.itemViews().size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(drawn(i), i < 3) << i;
    EXPECT_EQ(view.header()->text(), "UI Elements: 3 items");
    draw(manyItems(20));
    for (std::size_t i = 0; i < 20; ++i) {
        // Equal pointers show that the outlines were reused and not built again.
        EXPECT_EQ(view.itemViews()[i].outline, outlines[i]);
        EXPECT_TRUE(drawn(i));
    }

    draw(manyItems(0));
    EXPECT_EQ(view.header()->text(), "UI Elements: 0 items");
    EXPECT_TRUE(view.header()->isVisibleTo(&view));
    for (std::size_t i = 0; i < 20; ++i) EXPECT_FALSE(drawn(i));
}

class ScreenInventoryOverlayTimingTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }

    // The main thread is drained after the clock moves, so that work this step has queued there
    // runs before the test looks at the overlay.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        mainThread->drain();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TestMainThread> mainThread = std::make_shared<TestMainThread>();
};

TEST_F(ScreenInventoryOverlayTimingTest, HidesAfterTheDurationButNeverSoonerThanHalfASecond) {
    // NaN belongs here because every ordering comparison with it is false, so a careless lower
    // bound could let it through. All four values must end up at 500 ms: still visible at 499,
    // hidden at 500.
    for (const double duration : {0.0, -3.0, 0.2, std::nan("")}) {
        ScreenInventoryOverlay overlay(clock, mainThread);
        overlay.show(manyItems(2), duration);
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(overlay.window()->geometry(), QRect(0, 0, 1600, 1000));
        advance(499ms);
        EXPECT_TRUE(overlay.isVisible()) << duration;
        advance(1ms);
        EXPECT_FALSE(overlay.isVisible()) << duration;
    }
    ScreenInventoryOverlay overlay(clock, mainThread);
    overlay.show(manyItems(2), 8);
    advance(7999ms);
    EXPECT_TRUE(overlay.isVisible());
    advance(1ms);
    EXPECT_FALSE(overlay.isVisible());
    // Once the delay has run out, nothing may be left waiting that could hide a later show.
    EXPECT_FALSE(overlay.isHidePending());
}

TEST_F(ScreenInventoryOverlayTimingTest, ANewShowStartsTheDelayAgainAndHideCancelsIt) {
    ScreenInventoryOverlay overlay(clock, mainThread);
    overlay.show(manyItems(2), 8);
    advance(5s);
    // The first show was due to end at 8 s; this one, at 5 s, moves the end to 13 s.
    overlay.show(manyItems(3), 8);
    EXPECT_EQ(overlay.view()->header()->text(), "UI Elements: 3 items");
    advance(7999ms);  // 12.999 s
    EXPECT_TRUE(overlay.isVisible());
    advance(1ms);
    EXPECT_FALSE(overlay.isVisible());

    // A hide during the delay is at once; the old delay does not hide a later show.
    overlay.show(manyItems(2), 8);
    advance(2s);
    overlay.hide();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(overlay.isHidePending());
    overlay.hide();  // harmless when hidden
    // Counted from the show before the hide, this one comes at 2 s and ends at 10 s, while the
    // cancelled delay would have ended at 8 s. The step to 8.5 s lies between the two and so tells
    // them apart.
    overlay.show(manyItems(2), 8);
    advance(6s + 500ms);  // past the first delay's end
    EXPECT_TRUE(overlay.isVisible());
    advance(1500ms);
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(ScreenInventoryOverlayTimingTest, ADurationBeyondAnyTimerStaysUntilHidden) {
    // An empty result means that no hide is scheduled. Infinity and 1e300 seconds do not fit a
    // timer's integer count, so they must be caught before the conversion.
    EXPECT_FALSE(ScreenInventoryOverlay::hideDelay(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(ScreenInventoryOverlay::hideDelay(1e300));
    EXPECT_EQ(ScreenInventoryOverlay::hideDelay(8)->count(), 8);
    ScreenInventoryOverlay overlay(clock, mainThread);
    overlay.show(manyItems(1), std::numeric_limits<double>::infinity());
    advance(24h);
    EXPECT_TRUE(overlay.isVisible());
    overlay.hide();
    EXPECT_FALSE(overlay.isVisible());
}

}  // namespace app_unit_ScreenInventoryOverlayViewTests
using namespace app_unit_ScreenInventoryOverlayViewTests;
}  // namespace quorlane
