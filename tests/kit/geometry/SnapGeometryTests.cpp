#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "kit/config/SnapConfiguration.hpp"
#include "kit/geometry/SnapResolver.hpp"
#include "kit/geometry/SnapZoneGeometry.hpp"
#include "kit/geometry/WindowFrame.hpp"

namespace quorlane {
namespace {

using Z = SnapZone;
using K = ZoneKind;

TEST(SnapResolver, BandsAndPrecedence) {
    const Rect display{{100, 50}, {1000, 800}};  // right edge 1100, bottom 850
    const std::set<K> all{K::halves, K::quarters, K::maximize};
    struct Case {
        std::set<K> kinds;
        double thickness;
        Point cursor;
        std::optional<Z> expected;
    };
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

    SnapConfiguration disabled;
    disabled.enabled = false;
    EXPECT_TRUE(SnapResolver(disabled).enabledKinds.empty());
    EXPECT_EQ(SnapResolver(all, -5).triggerThickness, 0);
}

TEST(SnapZoneGeometry, TargetFrames) {
    const Rect usable{{0, 0}, {1200, 800}};
    const Size window{500, 400};
    EXPECT_EQ(zoneFrame(Z::leftHalf, usable, window, 0, SideFraction::half), (Rect{{0, 0}, {600, 800}}));
    EXPECT_EQ(zoneFrame(Z::rightHalf, usable, window, 0, SideFraction::quarter), (Rect{{900, 0}, {300, 800}}));
    EXPECT_EQ(zoneFrame(Z::bottomHalf, usable, window, 10, SideFraction::half), (Rect{{10, 400}, {1180, 390}}));
    EXPECT_EQ(zoneFrame(Z::bottomRight, usable, window, 10, SideFraction::third), (Rect{{600, 400}, {590, 390}}));
    EXPECT_EQ(zoneFrame(Z::center, usable, window, 0, SideFraction::half), (Rect{{350, 200}, {500, 400}}));
    EXPECT_EQ(zoneFrame(Z::center, usable, {5000, 5000}, 0, SideFraction::half), usable);
    // The gap never eats the whole frame: 2 points of the smaller side remain.
    EXPECT_EQ(zoneFrame(Z::maximize, {{0, 0}, {1000, 600}}, window, 400, SideFraction::half),
              (Rect{{299, 299}, {402, 2}}));
    EXPECT_EQ(zoneFrame(Z::maximize, usable, window, -3, SideFraction::half), usable);
    EXPECT_NEAR(zoneFrame(Z::leftHalf, usable, window, 0, SideFraction::third).size.width, 400, 1e-9);
}

TEST(WindowFrame, CornerResizesKeepTheOppositeCorner) {
    const Rect frame{{100, 100}, {400, 300}};
    const Size minimum{200, 100};
    // The width stops at the minimum and the right edge stays at 500.
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::topLeft, {350, 0}, minimum), (Rect{{300, 100}, {200, 300}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::topLeft, {-50, -20}, minimum), (Rect{{50, 80}, {450, 320}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::bottomRight, {10, 20}, minimum), (Rect{{100, 100}, {410, 320}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::topRight, {-500, 0}, minimum), (Rect{{100, 100}, {200, 300}}));
    EXPECT_EQ(WindowFrame::resized(frame, WindowFrame::Corner::bottomLeft, {0, -400}, minimum), (Rect{{100, 100}, {400, 100}}));
    EXPECT_EQ(WindowFrame::resizedBottomRight(frame, {-300, -250}, minimum), (Rect{{100, 100}, {200, 100}}));
    EXPECT_EQ(WindowFrame::translated(frame, {-5, 7}), (Rect{{95, 107}, {400, 300}}));

    EXPECT_EQ(WindowFrame::nearestCorner({300, 250}, frame), WindowFrame::Corner::topLeft);  // the centre: a tie
    EXPECT_EQ(WindowFrame::nearestCorner({490, 390}, frame), WindowFrame::Corner::bottomRight);
    EXPECT_EQ(WindowFrame::nearestCorner({110, 390}, frame), WindowFrame::Corner::bottomLeft);
}

}  // namespace
}  // namespace quorlane
