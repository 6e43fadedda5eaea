/*
 * Pins the geometry of window snapping along its path: a cursor near a display edge picks a zone,
 * and the zone, gap and side fraction give the target frame. Further tests cover moving and
 * resizing a window by its corners and reading zone names from text. Rects are written as origin
 * then size, with y growing downwards. Most tests are tables or single expectations with exact
 * numbers, and they share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "geometry/SnapZoneGeometry.hpp"
#include "geometry/WindowFrame.hpp"
#include "windows/SnapConfiguration.hpp"
#include "windows/SnapResolver.hpp"
#include "windows/WindowPlacement.hpp"

namespace quorlane {
namespace geometry_SnapGeometryTests {

using Z = SnapZone;
using K = ZoneKind;

// The first three rows keep the cursor 5 points from the left and top edges and take kinds away
// one by one. This shows the precedence: a quarter wins over maximize, maximize over a half, and
// at a corner the left half over the top half.
TEST(SnapResolver, BandsAndPrecedence) {
    const Rect display{{100, 50}, {1000, 800}};  // right edge 1100, bottom 850
    const std::set<K> all{K::halves, K::quarters, K::maximize};
    struct Case {
        std::set<K> kinds;
        double thickness;
        Point cursor;
        std::optional<Z> expected;
    };
    // The band is inclusive: with a left edge at 100 and a thickness of 60, x = 160 still snaps
    // and 160.5 does not. A thickness of 0 matches nothing, even with the cursor exactly on the
    // corner.
    const Case cases[] = {
        {all, 60, {105, 55}, Z::topLeft},
        {{K::halves, K::maximize}, 60, {105, 55}, Z::maximize},
        {{K::halves}, 60, {105, 55}, Z::leftHalf},
        {all, 60, {1095, 845}, Z::bottomRight},
        {all, 60, {160, 400}, Z::leftHalf},          // exactly the thickness counts as near
        {all, 60, {160.5, 400}, std::nullopt},
        {all, 60, {1100, 400}, Z::rightHalf},        // on the right edge: inside
        {all, 60, {1100.5, 400}, std::nullopt},      // outside the display
        {{K::halves}, 60, {600, 60}, Z::topHalf},
        {{K::halves}, 60, {600, 840}, Z::bottomHalf},
        {{K::quarters, K::maximize}, 60, {600, 840}, std::nullopt},  // bottom band, away from the sides
        {all, 0, {100, 50}, std::nullopt},
        {{}, 60, {100, 50}, std::nullopt},
        {{K::center}, 60, {600, 60}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.x << "," << c.cursor.y << " t=" << c.thickness);
        EXPECT_EQ(SnapResolver(c.kinds, c.thickness).zone(c.cursor, display), c.expected);
    }
    // A display lower than twice the band: the top corners win over the bottom ones.
    EXPECT_EQ(SnapResolver(all, 60).zone({50, 60}, Rect{{0, 0}, {1000, 100}}), Z::topLeft);

    // Switching snapping off is expressed as an empty set of kinds, which matches no zone, as the
    // table shows. A negative thickness is clamped to 0.
    SnapConfiguration disabled;
    disabled.enabled = false;
    EXPECT_TRUE(SnapResolver(disabled).enabledKinds.empty());
    EXPECT_EQ(SnapResolver(all, -5).triggerThickness, 0);
}

// The gap is taken off all four sides before the zone is cut out. It is capped so that 2 points
// remain: for a 1000x600 frame a gap of 400 becomes (600 - 2) / 2 = 299, which leaves 402x2.
TEST(SnapZoneGeometry, TargetFrames) {
    const Rect usable{{0, 0}, {1200, 800}};
    const Size window{500, 400};
    EXPECT_EQ(zoneFrame(Z::leftHalf, usable, window, 0, SideFraction::half), (Rect{{0, 0}, {600, 800}}));
    // A quarter of 1200 is 300, placed against the right edge at 1200 - 300 = 900.
    EXPECT_EQ(zoneFrame(Z::rightHalf, usable, window, 0, SideFraction::quarter), (Rect{{900, 0}, {300, 800}}));
    // The gap of 10 leaves 1180x780 at (10, 10). The lower half is 390 high and starts at 10 + 390
    // = 400.
    EXPECT_EQ(zoneFrame(Z::bottomHalf, usable, window, 10, SideFraction::half), (Rect{{10, 400}, {1180, 390}}));
    // The side fraction does not reach the corner zones: despite the third, the width is half of
    // 1180, which is 590.
    EXPECT_EQ(zoneFrame(Z::bottomRight, usable, window, 10, SideFraction::third), (Rect{{600, 400}, {590, 390}}));
    // The centre zone keeps the window's size and halves the spare room: (1200 - 500) / 2 = 350
    // and (800 - 400) / 2 = 200. A window larger than the usable frame is cut down to it.
    EXPECT_EQ(zoneFrame(Z::center, usable, window, 0, SideFraction::half), (Rect{{350, 200}, {500, 400}}));
    EXPECT_EQ(zoneFrame(Z::center, usable, {5000, 5000}, 0, SideFraction::half), usable);
    // The gap never eats the whole frame: 2 points of the smaller side remain.
    EXPECT_EQ(zoneFrame(Z::maximize, {{0, 0}, {1000, 600}}, window, 400, SideFraction::half),
              (Rect{{299, 299}, {402, 2}}));
    EXPECT_EQ(zoneFrame(Z::maximize, usable, window, -3, SideFraction::half), usable);
    // A third has no exact binary value, so the width is compared with a tolerance.
    EXPECT_NEAR(zoneFrame(Z::leftHalf, usable, window, 0, SideFraction::third).size.width, 400, 1e-9);
}

TEST(WindowFrame, CornerResizesKeepTheOppositeCorner) {
    // The right edge is at 500 and the bottom edge at 400. A dragged corner moves its own two
    // edges and leaves the other two in place.
    const Rect frame{{100, 100}, {400, 300}};
    const Size minimum{200, 100};
    // The width stops at the minimum and the right edge stays at 500.
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::topLeft, {350, 0}, minimum), (Rect{{300, 100}, {200, 300}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::topLeft, {-50, -20}, minimum), (Rect{{50, 80}, {450, 320}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::bottomRight, {10, 20}, minimum), (Rect{{100, 100}, {410, 320}}));
    // 400 - 500 would be negative, so the width stops at the minimum of 200 while the left edge
    // stays at 100.
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::topRight, {-500, 0}, minimum), (Rect{{100, 100}, {200, 300}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::bottomLeft, {0, -400}, minimum), (Rect{{100, 100}, {400, 100}}));
    EXPECT_EQ(WindowFrame::resizedBottomRight(frame, {-300, -250}, minimum), (Rect{{100, 100}, {200, 100}}));
    EXPECT_EQ(WindowFrame::translated(frame, {-5, 7}), (Rect{{95, 107}, {400, 300}}));

    EXPECT_EQ(WindowFrame::nearestCorner({300, 250}, frame), WindowFrame::Corner::topLeft);  // the centre: a tie
    EXPECT_EQ(WindowFrame::nearestCorner({490, 390}, frame), WindowFrame::Corner::bottomRight);
    EXPECT_EQ(WindowFrame::nearestCorner({110, 390}, frame), WindowFrame::Corner::bottomLeft);
}

// Case, surrounding white space and a single separator between the words do not matter, and some
// names have short forms or synonyms. A doubled separator, extra words and unlisted spellings give
// no zone.
TEST(SnapZone, Tokens) {
    struct Case {
        const char* text;
        std::optional<Z> expected;
    };
    const Case cases[] = {
        {"Top Left", Z::topLeft},
        {"top-left", Z::topLeft},
        {"TOP_LEFT", Z::topLeft},
        {"topLeft", Z::topLeft},
        {"  topleft\n", Z::topLeft},
        {"lefthalf", Z::leftHalf},
        {"bottomright", Z::bottomRight},
        {"right_half", Z::rightHalf},
        {"Maximize", Z::maximize},
        {"fullscreen", Z::maximize},
        {"fill", Z::maximize},
        {"center", Z::center},
        {"left", Z::leftHalf},
        {"Bottom", Z::bottomHalf},
        {"top  left", std::nullopt},
        {"top-left quarter", std::nullopt},
        {"", std::nullopt},
        {"centre", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(snapZoneFromToken(c.text), c.expected);
    }
    // Each zone's own token has to read back as that zone, so a new zone needs its token
    // recognised as well.
    for (const Z zone : allCases<Z>()) EXPECT_EQ(snapZoneFromToken(token(zone)), zone);
}

TEST(SnapZone, KindsAndPlacement) {
    for (const K kind : allCases<K>())
        for (const Z zone : zones(kind)) EXPECT_EQ(zoneKind(zone), kind);
    EXPECT_EQ(zones(K::quarters).size(), 4u);
    // The order is compared too, and the centre zone is not among the drag triggers.
    EXPECT_EQ(std::vector<K>(dragTriggerCases.begin(), dragTriggerCases.end()),
              (std::vector<K>{K::halves, K::quarters, K::maximize}));

    const DisplayGeometry display{3, {{0, 0}, {1600, 1000}}, {{0, 30}, {1600, 970}}, 60};
    SnapConfiguration snap;
    snap.gap = 500;  // clamped to 200
    snap.sideFraction = SideFraction::quarter;
    // Clamped to 200, the gap turns the usable 1600x970 at (0, 30) into 1200x570 at (200, 230). A
    // quarter of 1200 gives the width of 300.
    const FramePlan plan = WindowPlacement::plan(Z::leftHalf, {800, 600}, display, snap);
    EXPECT_EQ(plan.write, WindowWritePlan::verifiedFullFrame);
    EXPECT_EQ(plan.frame, (Rect{{200, 230}, {300, 570}}));
    // Centred in the usable frame, not the full one: y = 30 + (970 - 600) / 2 = 215.
    EXPECT_EQ(WindowPlacement::targetFrame(Z::center, {800, 600}, display, 0, SideFraction::half),
              (Rect{{400, 215}, {800, 600}}));
}

}  // namespace
using namespace geometry_SnapGeometryTests;
}  // namespace quorlane
