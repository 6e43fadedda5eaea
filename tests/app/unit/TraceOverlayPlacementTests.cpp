/*
 * Checks where the trace overlay goes on a screen, given its height and the program's windows.
 * Each case states the exact frame expected, or none when no place is left. The loop then tests
 * every returned frame against general rules, so a wrongly written expectation would be noticed
 * too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/search/TraceOverlayPlacement.hpp"

namespace quorlane {
namespace app_unit_TraceOverlayPlacementTests {

Rect rect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

// The comparisons are strict, so rectangles that only share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Screens and the program's windows on them (the results picker as it is placed on that screen,
// its title bar included); seven stage rows make the overlay 198 high.
TEST(TraceOverlayPlacement, TheOverlayCoversNoWindowOfTheProgram) {
    struct Case {
        const char* name;
        Rect area;
        std::vector<Rect> windows;
        std::optional<Rect> frame;
    };
    const Rect desktop = rect(0, 0, 1600, 1000);
    // Frames keep 8 from screen edges and windows and are at most 480 wide. Centred on 1600, that
    // gives x = (1600 - 480) / 2 = 560. Beside a picker ending at 246 + 1108 = 1354, the frame
    // starts at 1362 and gets 1600 - 8 - 1362 = 230. On 1366 x 768 each side leaves only 113, and
    // 40 remain below.
    const std::vector<Case> cases{
        {"nothing else on screen: top centre", desktop, {}, rect(560, 8, 480, 198)},
        {"a small prompt low enough: top centre", desktop, {rect(484, 370, 632, 290)}, rect(560, 8, 480, 198)},
        {"the picker centred on 1600 x 1000: beside it, as wide as the room", desktop,
         {rect(246, 98, 1108, 776)}, rect(1362, 8, 230, 198)},
        {"the picker centred on 1920 x 1080", rect(0, 0, 1920, 1080), {rect(326, 108, 1268, 832)},
         rect(1602, 8, 310, 198)},
        {"the picker dragged to the top: below it, full width", desktop, {rect(400, 0, 1100, 700)},
         rect(560, 708, 480, 198)},
        {"the picker at the right: left of it", desktop, {rect(700, 0, 900, 1000)}, rect(110, 8, 480, 198)},
        {"a second screen to the right, the picker on it", rect(1600, 0, 1920, 1080), {rect(1926, 108, 1268, 832)},
         rect(3202, 8, 310, 198)},
        {"a picker on another screen does not count", desktop, {rect(1926, 108, 1268, 832)}, rect(560, 8, 480, 198)},
        {"the picker and the prompt together: beside both", rect(0, 0, 2560, 1440),
         {rect(435, 184, 1690, 1072), rect(964, 300, 632, 290)}, rect(2133, 8, 419, 198)},
        {"1366 x 768 leaves no room beside the picker", rect(0, 0, 1366, 768), {rect(129, 8, 1108, 720)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = TraceOverlayPlacement::frame(198, c.area, c.windows);
        EXPECT_EQ(frame, c.frame);
        // No frame is a valid answer, already compared above, and has no edges to check.
        if (!frame) continue;
        for (const auto& window : c.windows) EXPECT_FALSE(overlaps(*frame, window));
        EXPECT_GE(frame->minX(), c.area.minX());
        EXPECT_LE(frame->maxX(), c.area.maxX());
        EXPECT_GE(frame->size.width, TraceOverlayPlacement::minimumWidth);
    }
}

}  // namespace app_unit_TraceOverlayPlacementTests
}  // namespace quorlane
