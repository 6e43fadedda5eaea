/*
 * Checks the arithmetic that keeps a window, with its title bar and borders, on the screen. The
 * first test feeds plain rectangles to ScreenFit::fit; the other two let ScreenFit::apply act on
 * real widgets, then rebuild the framed size from frameFor and compare it with the screen's
 * available geometry. Those two call test::qtApplication() first, because Qt cannot create a
 * widget without an application.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QScreen>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/core/ScreenFit.hpp"
#include "../AppTestApplication.hpp"

namespace quorlane {
namespace app_ScreenFitTests {

TEST(ScreenFitTests, KeepsTheWindowAndItsFrameInsideTheArea) {
    const QRect small(0, 0, 1024, 600);
    const QMargins frame(1, 21, 1, 4);
    struct Case {
        const char* what;
        QRect available;
        QSize wanted;
        std::optional<QPoint> topLeft;
        QRect expected;  // the window's own rectangle
    };
    // The frame takes 2 points of width and 25 of height, so 1024 by 600 leaves 1022 by 575.
    // Centring uses the framed size: 760 by 500 becomes 762 by 525 with its corner at (131, 37),
    // and the frame's left 1 and top 21 bring the window itself to (132, 58).
    const std::vector<Case> cases{
        {"fits: centred", small, {760, 500}, std::nullopt, {132, 58, 760, 500}},
        {"fits: stays where it is", small, {400, 300}, QPoint(100, 50), {100, 50, 400, 300}},
        {"too tall: shrinks to the area less the frame, title bar on the screen", small, {760, 620}, std::nullopt,
         {132, 21, 760, 575}},
        {"too wide and tall", small, {1720, 1400}, std::nullopt, {1, 21, 1022, 575}},
        {"sticks out at the bottom right: moved in", small, {400, 300}, QPoint(900, 500), {623, 296, 400, 300}},
        {"above the top: its title bar brought down", small, {400, 300}, QPoint(10, -108), {10, 21, 400, 300}},
        {"a second screen to the right", QRect(1024, 0, 800, 500), {760, 620}, QPoint(0, 0), {1025, 21, 760, 475}},
        {"an area smaller than the frame", QRect(0, 0, 1, 10), {100, 100}, std::nullopt, {1, 21, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect fitted = ScreenFit::fit(c.available, c.wanted, frame, c.topLeft);
        EXPECT_EQ(fitted, c.expected);
        // The 1 by 10 area cannot hold the frame at all, so that case checks only the 1 by 1
        // floor.
        if (c.available.width() > 2 && c.available.height() > 25) {
            EXPECT_TRUE(c.available.contains(fitted.marginsAdded(frame)));
        }
    }
}

TEST(ScreenFitTests, LowersAMinimumLargerThanTheScreen) {
    test::qtApplication();
    QWidget window;
    window.setMinimumSize(5000, 5000);
    window.resize(5000, 5000);
    ScreenFit::apply(&window, ScreenFit::Placement::centre);
    const QScreen* screen = ScreenFit::screenFor(&window);
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const QSize framed = window.size().grownBy(ScreenFit::frameFor(&window, screen));
    EXPECT_LE(framed.width(), available.width());
    EXPECT_LE(framed.height(), available.height());
    // Qt does not size a widget below its minimum, so the 5000 minimum has to come down together
    // with the size.
    EXPECT_EQ(window.minimumSize(), window.size());
}

// A window that has a child (any QObject) is still watched for the place the window manager gives
// it first; and its title bar keeps clear of our overlay along the screen's top edge.
TEST(ScreenFitTests, AWindowWithChildrenIsPlacedClearOfATopOverlay) {
    test::qtApplication();
    QWidget window;
    new QObject(&window);
    new QWidget(&window);
    const QScreen* screen = ScreenFit::screenFor(&window);
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    QWidget overlay(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::X11BypassWindowManagerHint);
    // Covers the rows from top + 8 to top + 47, since QRect::bottom() is the last row inside; the
    // framed window must therefore start at top + 48 or lower, and shrink to do so.
    overlay.setGeometry(available.center().x() - 100, available.top() + 8, 200, 40);
    overlay.show();
    window.resize(available.width(), available.height());
    ScreenFit::apply(&window, ScreenFit::Placement::centre);
    // Looked up by name, so the two unnamed children cannot pass for it.
    EXPECT_TRUE(window.findChild<QObject*>("screenFitFirstPlacement", Qt::FindDirectChildrenOnly));
    const QMargins frame = ScreenFit::frameFor(&window, screen);
    const QRect framed = QRect(window.pos(), window.size().grownBy(frame));  // no native window: pos is the frame's
    EXPECT_GT(framed.top(), overlay.geometry().bottom());
    EXPECT_TRUE(available.contains(framed));
}

}  // namespace app_ScreenFitTests
}  // namespace quorlane
