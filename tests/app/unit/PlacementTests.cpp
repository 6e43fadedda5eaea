// Which screen a panel opens on, and the one-shot lease of transient presentations.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <memory>
#include <vector>

#include "app/placement/AppSurfacePlacement.hpp"
#include "app/placement/TransientPresentationLease.hpp"
#include "support/ManualClock.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace app_unit_PlacementTests {

using namespace std::chrono_literals;
using AppSurfacePlacement::Screen;
using AppSurfacePlacement::Subject;

// Two screens side by side; each loses a 24-point panel at its top.
const std::vector<Screen> screens{{{{0, 0}, {1600, 1000}}, {{0, 24}, {1600, 976}}},
                                  {{{1600, 0}, {1280, 1024}}, {{1600, 24}, {1280, 1000}}}};
// Inside the first screen only, whose x runs from 0 up to 1600; `onSecond` at x 2000 falls in the
// second, 1600 to 2880, and `offScreen` has negative coordinates, which neither screen covers.
constexpr Point onFirst{100, 100};
constexpr Point onSecond{2000, 500};
constexpr Point offScreen{-50, -50};

// By default the main screen is index 0 and both screens are connected, so a test spells out only
// what it varies.
Rect place(Subject subject, Point pointer, std::optional<std::size_t> primary = 0,
           const std::vector<Screen>& on = screens) {
    return AppSurfacePlacement::visibleFrame(subject, on, primary, pointer);
}

TEST(AppSurfacePlacement, PointerPicksTheScreenUnderIt) {
    const Subject pointer{Subject::Kind::pointer};
    EXPECT_EQ(place(pointer, onSecond), screens[1].visibleFrame);
    EXPECT_EQ(place(pointer, onFirst), screens[0].visibleFrame);
    // Nowhere: the main screen, then the first one.
    EXPECT_EQ(place(pointer, offScreen, 1), screens[1].visibleFrame);
    // With no main screen known, the first in the list is used.
    EXPECT_EQ(place(pointer, offScreen, std::nullopt), screens[0].visibleFrame);
    // An empty list leaves index 0 pointing at nothing, so the fixed fallback area has to answer.
    EXPECT_EQ(place(pointer, offScreen, 0, {}), AppSurfacePlacement::fallbackArea);
}

TEST(AppSurfacePlacement, AWindowKeepsItsScreenAndAMissingOneFollowsThePointer) {
    // Present, not marked visible, on screen 0: a subject of this kind keeps its screen without
    // `visible` being set.
    Subject window{Subject::Kind::window, true, false, 0};
    EXPECT_EQ(place(window, onSecond), screens[0].visibleFrame);
    window.present = false;  // no key window
    EXPECT_EQ(place(window, onSecond), screens[1].visibleFrame);
}

TEST(AppSurfacePlacement, AVisiblePanelStaysOnItsScreenAHiddenOneFollowsThePointer) {
    Subject panel{Subject::Kind::visibleWindow, true, true, 1};
    EXPECT_EQ(place(panel, onFirst), screens[1].visibleFrame);
    panel.screenIndex.reset();  // the platform does not say: the screen under its centre
    // The centre is (1700 + 210, 100 + 60) = (1910, 160), on the second screen, while the pointer
    // is on the first, so the pointer cannot have decided.
    panel.frame = {{1700, 100}, {420, 120}};
    EXPECT_EQ(place(panel, onFirst), screens[1].visibleFrame);
    // The centre is (-895, -895). The pointer is on the second screen, yet a visible panel ignores
    // it and falls back to the main screen, index 0.
    panel.frame = {{-900, -900}, {10, 10}};  // centre on no screen
    EXPECT_EQ(place(panel, onSecond), screens[0].visibleFrame);
    panel.visible = false;
    EXPECT_EQ(place(panel, onSecond), screens[1].visibleFrame);
}

class LeaseTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TestMainThread> mainThread = std::make_shared<TestMainThread>();

    // Moving the clock only makes work due and posts it to the main thread; draining is what runs
    // it, so the order matters.
    void advance(std::chrono::nanoseconds by) {
        clock->advance(by);
        mainThread->drain();
    }
};

TEST_F(LeaseTest, OnlyTheNewestScheduleRuns) {
    TransientPresentationLease lease(clock, mainThread);
    std::vector<int> ran;
    lease.schedule(2s, [&] { ran.push_back(1); });
    // Replaces the schedule before it, which is not queued behind this one.
    lease.schedule(500ms, [&] { ran.push_back(2); });
    EXPECT_TRUE(lease.isPending());
    advance(499ms);
    EXPECT_TRUE(ran.empty());
    advance(1ms);
    EXPECT_EQ(ran, std::vector<int>{2});
    EXPECT_FALSE(lease.isPending());
    // Now 2.5 s in, past the 2 s of the replaced schedule, which must still not run.
    advance(2s);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(LeaseTest, ACancelledOrReleasedLeaseRunsNothing) {
    int ran = 0;
    {
        TransientPresentationLease lease(clock, mainThread);
        lease.schedule(1s, [&] { ++ran; });
        const auto generation = lease.generation();
        lease.cancel();
        // Cancelling moves the generation on, so work scheduled under the earlier number can be
        // told apart as stale.
        EXPECT_GT(lease.generation(), generation);
        advance(2s);
        lease.schedule(1s, [&] { ++ran; });
        // Due, and posted to the main thread, but the lease is gone before it runs there.
        clock->advance(1s);
    }
    // Runs what was posted before the lease was destroyed; it must find the lease gone and leave
    // `ran` at 0.
    mainThread->drain();
    EXPECT_EQ(ran, 0);
}

TEST_F(LeaseTest, AnEndlessDelayNeverRunsAndANegativeOneRunsAtOnce) {
    TransientPresentationLease lease(clock, mainThread);
    int ran = 0;
    // 1e300 seconds is finite but far beyond what 64-bit nanoseconds hold (about 292 years), so it
    // must be treated as endless and not converted as it is.
    for (const double seconds : {std::numeric_limits<double>::infinity(), 1e300}) {
        lease.schedule(std::chrono::duration<double>(seconds), [&] { ++ran; });
        advance(std::chrono::hours(24 * 30));
        EXPECT_EQ(ran, 0) << seconds;
    }
    // NaN compares false with everything, so a plain range check can let it through; here it
    // counts as no delay. Each value runs once without the clock moving, hence 2.
    for (const double seconds : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
        lease.schedule(std::chrono::duration<double>(seconds), [&] { ++ran; });
        advance(0s);
    }
    EXPECT_EQ(ran, 2);
}

}  // namespace
using namespace app_unit_PlacementTests;
}  // namespace quorlane
