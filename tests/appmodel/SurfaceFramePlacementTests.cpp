#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "appmodel/SurfaceFramePlacement.hpp"

namespace quorlane {
namespace appmodel_SurfaceFramePlacementTests {

using SurfaceFramePlacement::Anchor;

struct Row {
    Size size;
    Rect area;
    Anchor anchor;
    std::optional<Point> cursor;
    double margin;
    Rect expected;
};

const Rect screen{{0, 0}, {800, 600}};

TEST(SurfaceFramePlacement, FrameTable) {
    const std::vector<Row> rows{
        {{400, 100}, screen, Anchor::topCenter(24), std::nullopt, 12, {{200, 476}, {400, 100}}},
        // The wanted y of 492 comes closer to the top than the margin.
        {{400, 100}, screen, Anchor::topCenter(8), std::nullopt, 12, {{200, 488}, {400, 100}}},
        {{400, 100}, screen, Anchor::center(), std::nullopt, 12, {{200, 250}, {400, 100}}},
        {{300, 200}, screen, Anchor::cursorAdjacent({16, -20}), std::nullopt, 12, {{416, 280}, {300, 200}}},
        {{300, 200}, screen, Anchor::cursorAdjacent({16, -20}), Point{790, 10}, 12, {{488, 12}, {300, 200}}},
        {{300, 200}, screen, Anchor::cursorAdjacent({16, -20}), Point{100, 300}, 12, {{116, 280}, {300, 200}}},
        // Larger than the area: the area less the margins.
        {{5000, 5000}, screen, Anchor::center(), std::nullopt, 12, {{12, 12}, {776, 576}}},
        // A negative width counts as 0.
        {{-50, 100}, screen, Anchor::center(), std::nullopt, 12, {{400, 250}, {0, 100}}},
        // An area no larger than twice the margin: size 0 at the low edge plus the margin.
        {{100, 100}, Rect{{10, 20}, {20, 300}}, Anchor::center(), std::nullopt, 12, {{22, 120}, {0, 100}}},
        // An area away from the origin, and one given with a negative height.
        {{200, 100}, Rect{{1000, 200}, {600, 400}}, Anchor::topCenter(0), std::nullopt, 0, {{1200, 500}, {200, 100}}},
        {{200, 100}, Rect{{1000, 600}, {600, -400}}, Anchor::topCenter(0), std::nullopt, 0, {{1200, 500}, {200, 100}}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(SurfaceFramePlacement::frame(r.size, r.area, r.anchor, r.cursor, r.margin), r.expected)
            << "row " << i;
    }
}

TEST(SurfaceFramePlacement, DesktopSpaceKeepsTheVisualPlacement) {
    // In desktop coordinates (y down) the top of the area is its smallest y.
    const Rect area{{100, 50}, {800, 600}};
    EXPECT_EQ(SurfaceFramePlacement::frameInDesktopSpace({400, 100}, area, Anchor::topCenter(24), std::nullopt, 12),
              (Rect{{300, 74}, {400, 100}}));
    EXPECT_EQ(SurfaceFramePlacement::frameInDesktopSpace({400, 100}, area, Anchor::topCenter(8), std::nullopt, 12),
              (Rect{{300, 62}, {400, 100}}));
    EXPECT_EQ(SurfaceFramePlacement::frameInDesktopSpace({400, 100}, area, Anchor::center(), std::nullopt, 12),
              (Rect{{300, 300}, {400, 100}}));
    // The panel's bottom edge 20 below the pointer, 16 to its right.
    EXPECT_EQ(SurfaceFramePlacement::frameInDesktopSpace({300, 200}, area, Anchor::cursorAdjacent({16, -20}),
                                                         Point{200, 400}, 12),
              (Rect{{216, 220}, {300, 200}}));
    // Near the bottom-right corner it is pushed back inside the margin.
    EXPECT_EQ(SurfaceFramePlacement::frameInDesktopSpace({300, 200}, area, Anchor::cursorAdjacent({16, -20}),
                                                         Point{890, 640}, 12),
              (Rect{{588, 438}, {300, 200}}));
}

TEST(SurfaceFramePlacement, AnchorEquality) {
    EXPECT_EQ(Anchor::topCenter(8), Anchor::topCenter(8));
    EXPECT_NE(Anchor::topCenter(8), Anchor::topCenter(9));
    EXPECT_EQ(Anchor::cursorAdjacent({1, 2}), Anchor::cursorAdjacent({1, 2}));
    EXPECT_NE(Anchor::cursorAdjacent({1, 2}), Anchor::cursorAdjacent({2, 1}));
    EXPECT_EQ(Anchor::center(), Anchor::center());
    EXPECT_NE(Anchor::center(), Anchor::topCenter(0));
    EXPECT_EQ(Anchor::topCenter(0.0), Anchor::topCenter(-0.0));
}

}  // namespace
using namespace appmodel_SurfaceFramePlacementTests;
}  // namespace quorlane
