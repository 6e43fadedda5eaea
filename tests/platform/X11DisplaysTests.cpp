#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/x11/X11Displays.hpp"

namespace quorlane {
namespace platform_X11DisplaysTests {

using X11Displays::Strut;

TEST(X11Displays, StrutsReduceOnlyTheMonitorsTheyReach) {
    const Size root{3200, 1200};
    const Rect left{{0, 0}, {1600, 1200}};
    const Rect right{{1600, 200}, {1600, 1000}};
    // A 30-point top panel over the left monitor only, a 48-point bottom panel along the whole
    // bottom edge, and a dock on the right edge of the right monitor.
    const long top[] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 1599, 0, 0};
    const long bottom[] = {0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0, 3199};
    const long dock[] = {0, 64, 0, 0, 0, 0, 300, 900, 0, 0, 0, 0};
    const std::vector<Strut> struts{*Strut::fromPartial(top), *Strut::fromPartial(bottom), *Strut::fromPartial(dock)};
    EXPECT_EQ(X11Displays::usableFrame(left, root, struts), (Rect{{0, 30}, {1600, 1122}}));
    EXPECT_EQ(X11Displays::usableFrame(right, root, struts), (Rect{{1600, 200}, {1536, 952}}));

    const long full[] = {20, 0, 0, 0};
    EXPECT_EQ(X11Displays::usableFrame(left, root, {*Strut::fromFull(full, root)}), (Rect{{20, 0}, {1580, 1200}}));
    EXPECT_FALSE(Strut::fromPartial(std::vector<long>(11, 0)));
    // A panel that would leave nothing is ignored.
    const long huge[] = {0, 0, 5000, 0, 0, 0, 0, 0, 0, 3199, 0, 0};
    EXPECT_EQ(X11Displays::usableFrame(left, root, {*Strut::fromPartial(huge)}), left);
}

TEST(X11Displays, RefreshRatesFromModeTimings) {
    EXPECT_EQ(X11Displays::refreshRate(148'500'000, 2200, 1125, false, false), 60);
    EXPECT_EQ(X11Displays::refreshRate(297'000'000, 2200, 1125, false, false), 120);
    EXPECT_EQ(X11Displays::refreshRate(25'175'000, 800, 525, false, false), 60);  // 59.94
    EXPECT_EQ(X11Displays::refreshRate(148'500'000, 2200, 1125, true, false), 30);
    EXPECT_EQ(X11Displays::refreshRate(74'250'000, 2200, 1125, false, true), 60);
    EXPECT_EQ(X11Displays::refreshRate(0, 2200, 1125, false, false), std::nullopt);
    EXPECT_EQ(X11Displays::refreshRate(148'500'000, 0, 1125, false, false), std::nullopt);
}

}  // namespace
using namespace platform_X11DisplaysTests;
}  // namespace quorlane
