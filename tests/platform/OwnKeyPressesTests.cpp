#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"
#include "platform/insertion/OwnKeyPresses.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace platform_OwnKeyPressesTests {

using namespace std::chrono_literals;

constexpr KeyCode v{9};
constexpr KeyCode insert{114};

// A paste keystroke presses Ctrl+V at 0 and is over 20 ms later; then the tap reports presses.
// Whether each report is taken for the keystroke's own copy of its press.
TEST(OwnKeyPresses, ThePressIsClaimedOnceAndOnlyAMomentAfterItsKeystroke) {
    using Report = std::function<bool(OwnKeyPresses&, MonotonicTime pressed, MonotonicTime ended)>;
    const auto ctrlV = [](std::chrono::milliseconds after, bool fromEnd = true) {
        return Report([=](OwnKeyPresses& presses, MonotonicTime pressed, MonotonicTime ended) {
            return presses.claim(v, Modifier::control, (fromEnd ? ended : pressed) + after);
        });
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<bool> own;
    };
    const std::vector<Case> cases{
        {"the tap's copy while the keystroke runs", {ctrlV(5ms, false)}, {true}},
        {"the tap's copy a moment after the keystroke", {ctrlV(30ms)}, {true}},
        {"the copy, then a person's Ctrl+V", {ctrlV(2ms), ctrlV(400ms)}, {true, false}},
        {"the copy missed: a person's Ctrl+V well after the keystroke", {ctrlV(OwnKeyPresses::claimWindow + 1ms)},
         {false}},
        {"an expired press stays gone for a later report stamped inside the window",
         {ctrlV(OwnKeyPresses::claimWindow + 1ms), ctrlV(5ms)},
         {false, false}},
        {"a press stamped before the keystroke pressed", {ctrlV(-5ms, false), ctrlV(2ms)}, {false, true}},
        {"other keys in between do not use it up",
         {[](OwnKeyPresses& p, MonotonicTime, MonotonicTime ended) {
              return p.claim(KeyCode::a, Modifier::control, ended + 1ms);
          },
          [](OwnKeyPresses& p, MonotonicTime, MonotonicTime ended) {
              return p.claim(v, Modifier::control | Modifier::shift, ended + 2ms);
          },
          ctrlV(3ms)},
         {false, false, true}},
        {"the side of the held Control does not matter",
         {[](OwnKeyPresses& p, MonotonicTime, MonotonicTime ended) {
             return p.claim(v, Modifier::control | Modifier::rightControl, ended + 3ms);
         }},
         {true}},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        OwnKeyPresses presses;
        const MonotonicTime pressed = clock.now();
        presses.pressing(v, Modifier::control | Modifier::leftControl, pressed);
        clock.advance(20ms);
        const MonotonicTime ended = clock.now();
        presses.keystrokeEnded(ended);
        std::vector<bool> own;
        for (const auto& report : c.reports) own.push_back(report(presses, pressed, ended));
        EXPECT_EQ(own, c.own) << c.name;
    }
}

// The window opens only when the keystroke is over: a tap slow to report a keystroke that itself
// took long still finds its press.
TEST(OwnKeyPresses, TheWindowStartsWhenTheKeystrokeEnds) {
    ManualClock clock;
    OwnKeyPresses presses;
    presses.pressing(insert, Modifier::shift, clock.now());
    clock.advance(3s);
    EXPECT_TRUE(presses.claim(insert, Modifier::shift, clock.now())) << "the keystroke still runs";

    presses.pressing(insert, Modifier::shift, clock.now());
    clock.advance(3s);
    presses.keystrokeEnded(clock.now());
    clock.advance(OwnKeyPresses::claimWindow);
    EXPECT_TRUE(presses.claim(insert, Modifier::shift, clock.now()));

    presses.pressing(insert, Modifier::shift, clock.now());
    presses.keystrokeEnded(clock.now());
    presses.pressing(v, Modifier::control, clock.now());
    presses.keystrokeEnded(clock.now());
    EXPECT_FALSE(presses.claim(insert, Modifier::shift, clock.now())) << "only the latest keystroke's press is kept";
    EXPECT_TRUE(presses.claim(v, Modifier::control, clock.now()));
}

// A take typed key by key ("Hé": Shift+h, then é on a lent key code with Shift): each press the
// tap reports in order is claimed once; a person's key in between is not; a press the tap missed
// does not hold up the ones after it; the next keystroke starts afresh once the typing is over.
TEST(OwnKeyPresses, EveryPressOfATypedTakeIsClaimedOnceInOrder) {
    constexpr KeyCode h{4};
    constexpr KeyCode lent{0x80F8};
    ManualClock clock;
    OwnKeyPresses presses;
    presses.typing(h, Modifier::shift | Modifier::leftShift, clock.now());
    presses.typing(lent, Modifier::shift, clock.now());
    presses.typing(KeyCode::space, {}, clock.now());
    presses.typing(h, {}, clock.now());
    clock.advance(20ms);
    presses.keystrokeEnded(clock.now());
    clock.advance(5ms);
    EXPECT_TRUE(presses.claim(h, Modifier::shift, clock.now()));
    EXPECT_FALSE(presses.claim(KeyCode::a, {}, clock.now())) << "a person's key";
    EXPECT_TRUE(presses.claim(lent, Modifier::shift | Modifier::rightShift, clock.now()));
    EXPECT_FALSE(presses.claim(lent, Modifier::shift, clock.now())) << "claimed twice";
    // The space's copy never came.
    EXPECT_TRUE(presses.claim(h, {}, clock.now()));
    EXPECT_FALSE(presses.claim(KeyCode::space, {}, clock.now())) << "a press the tap missed, reported after a later one";

    presses.typing(h, {}, clock.now());
    presses.keystrokeEnded(clock.now());
    presses.typing(KeyCode::a, {}, clock.now());
    presses.keystrokeEnded(clock.now());
    EXPECT_FALSE(presses.claim(h, {}, clock.now())) << "a new take's typing replaces the last one's leftovers";
    EXPECT_TRUE(presses.claim(KeyCode::a, {}, clock.now()));
}

}  // namespace platform_OwnKeyPressesTests
}  // namespace quorlane
