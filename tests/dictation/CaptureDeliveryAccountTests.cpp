#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dictation/CaptureDeliveryAccount.hpp"

namespace quorlane {
namespace dictation_CaptureDeliveryAccountTests {

// A take of `length` seconds in 10 ms buffers. During a pause nothing arrives; after a stall the
// stream goes on from the present (the audio is gone), after a busy process the server hands
// over what it held back at once. `rate` is the device's clock against the system's.
struct Pause {
    double at;
    double length;
    bool heldBack = false;
};

CaptureDeliveryAccount play(double length, std::vector<Pause> pauses, double rate = 1.0) {
    CaptureDeliveryAccount account;
    const double buffer = 0.01;
    double owed = 0;  // held-back audio not yet handed over
    for (int i = 1; i * buffer <= length + 1e-9; ++i) {
        const double t = i * buffer;
        const double at = 1000 + t;
        bool paused = false;
        for (const auto& pause : pauses) {
            if (t > pause.at && t <= pause.at + pause.length + 1e-9) {
                paused = true;
                if (pause.heldBack) owed += buffer * rate;
            }
        }
        if (paused) continue;
        if (owed > 0) account.delivered(at, std::exchange(owed, 0.0));
        account.delivered(at, buffer * rate);
    }
    account.ended(1000 + length + 0.005);
    return account;
}

TEST(CaptureDeliveryAccount, AStallAPersonWouldNoticeIsCountedOnceAndNothingElseIs) {
    struct Case {
        std::string name;
        double length;
        std::vector<Pause> pauses;
        double rate;
        int gaps;
        double missing;
    };
    const Case cases[] = {
        {"a steady stream", 10, {}, 1.0, 0, 0},
        {"a 0.5 s stall mid-take", 6, {{3, 0.5}}, 1.0, 1, 0.5},
        {"a 1 s stall mid-take", 6, {{3, 1.0}}, 1.0, 1, 1.0},
        {"a 1.5 s stall mid-take", 6, {{2, 1.5}}, 1.0, 1, 1.5},
        {"two stalls", 10, {{2, 0.5}, {6, 1.0}}, 1.0, 2, 1.5},
        {"a hiccup shorter than a word", 6, {{3, 0.15}}, 1.0, 0, 0},
        {"a busy process whose audio the server held back", 6, {{3, 0.8, true}}, 1.0, 0, 0},
        {"a stall the person let go in", 4, {{3.4, 0.6}}, 1.0, 1, 0.6},
        {"a device clock 0.1 % slow for ten minutes", 600, {}, 0.999, 0, 0},
        {"a stall in a slow device's take", 120, {{60, 1.0}}, 0.999, 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto account = play(c.length, c.pauses, c.rate);
        EXPECT_EQ(account.gaps(), c.gaps);
        EXPECT_NEAR(account.missingSeconds(), c.missing, 0.05);
    }
}

TEST(CaptureDeliveryAccount, AStreamThatNeverDeliveredHasNoGap) {
    CaptureDeliveryAccount account;
    account.ended(5);
    EXPECT_EQ(account.gaps(), 0);
    EXPECT_EQ(account.missingSeconds(), 0);
}

}  // namespace dictation_CaptureDeliveryAccountTests
}  // namespace quorlane
