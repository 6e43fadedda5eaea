#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "geometry/ScreenSnapshot.hpp"

namespace quorlane {
namespace geometry_ScreenSnapshotTests {

// Two displays side by side: a 1600x1000 primary and a taller 1200x1400 one to its right.
const DisplayGeometry primary{7, {{0, 0}, {1600, 1000}}, {{0, 30}, {1600, 970}}, 60};
const DisplayGeometry right{9, {{1600, -200}, {1200, 1400}}, {{1600, -200}, {1200, 1400}}, 144};
const ScreenSnapshot twoDisplays{{primary, right}};

TEST(ScreenSnapshot, DisplayForACursor) {
    struct Case {
        Point cursor;
        std::optional<std::uint32_t> preferring;
        double hysteresis;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{100, 100}, std::nullopt, 0, 7},
        {{1600, 500}, std::nullopt, 0, 7},   // the shared edge: the first display listed
        {{1600.5, 500}, std::nullopt, 0, 9},
        {{1610, 500}, 7, 12, 7},             // 10 points into the neighbour stays with the preferred display
        {{1612, 500}, 7, 12, 9},             // the grown frame's right edge is outside
        {{1599, 500}, 9, 12, 9},
        {{1588, 500}, 9, 12, 9},             // the grown frame's left edge is inside
        {{1587.5, 500}, 9, 12, 7},
        {{1610, 500}, 42, 12, 9},            // a display that is gone is not preferred
        {{1610, 500}, 7, -5, 9},             // negative hysteresis counts as 0
        {{800, 1100}, std::nullopt, 0, 7},   // below the primary: the nearest display
        {{2000, 1300}, std::nullopt, 0, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.x << "," << c.cursor.y << " preferring "
                                        << (c.preferring ? int(*c.preferring) : -1));
        const auto found = twoDisplays.display(c.cursor, c.preferring, c.hysteresis);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->id, *c.expected);
        }
    }
    EXPECT_FALSE(ScreenSnapshot{}.display({0, 0}, 7, 12));
    // Between two displays and equally near both: the first listed.
    const auto apart = ScreenSnapshot::fromDisplayFrames({{{0, 0}, {100, 100}}, {{200, 0}, {100, 100}}});
    EXPECT_EQ(apart.display({150, 50}, std::nullopt, 0)->id, 0u);
    EXPECT_EQ(apart.display({151, 50}, std::nullopt, 0)->id, 1u);
    EXPECT_EQ(twoDisplays.displayFrame({2000, 0}), right.usableFrame);
    EXPECT_EQ(twoDisplays.displayFrames(), (std::vector<Rect>{primary.usableFrame, right.usableFrame}));
}

TEST(ScreenSnapshot, FromBareFramesAndClampedRates) {
    const auto snapshot = ScreenSnapshot::fromDisplayFrames({{{0, 0}, {10, 10}}, {{10, 0}, {5, 5}}, {{15, 0}, {1, 1}}});
    ASSERT_EQ(snapshot.displays.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(snapshot.displays[i].id, i);
        EXPECT_EQ(snapshot.displays[i].frame, snapshot.displays[i].usableFrame);
        EXPECT_EQ(snapshot.displays[i].maximumFramesPerSecond, 60);
    }
    EXPECT_EQ(DisplayGeometry(0, {}, {}, 24).maximumFramesPerSecond, 30);
    EXPECT_EQ(DisplayGeometry(0, {}, {}, 300).maximumFramesPerSecond, 240);
}

}  // namespace
using namespace geometry_ScreenSnapshotTests;
}  // namespace quorlane
