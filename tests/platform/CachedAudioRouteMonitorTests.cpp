/*
 * Checks that audio route queries are answered from remembered state while the real source blocks.
 * The simulated source waits at a gate on another thread, so the test can compare the answers
 * before and after it opens. Until then only what the caller supplied is known; afterwards the
 * names from the source appear. Results from the background are awaited by polling, since there is
 * no direct signal for them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio/CachedAudioRouteMonitor.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace platform_CachedAudioRouteMonitorTests {

using namespace std::chrono_literals;
using AudioState = MicStartDelayPolicy::AudioState;

// A sound server that answers only when the test lets it.
struct StuckRoutes final : AudioRouteMonitoring {
    test::Gate answer;
    // Atomic because the test polls it while the query runs on a different thread.
    std::atomic<int> asked{0};

    AudioState audioState(std::optional<bool>) override {
        ++asked;
        // The wait is bounded, so a test that fails before opening the gate does not hang for
        // good.
        answer.wait(30s);
        AudioState state;
        state.defaultInputIsBluetooth = true;
        state.defaultInputDeviceUID = "bt_source";
        state.defaultOutputDeviceName = "Headset";
        return state;
    }
    AudioState selectingInput(const std::string& uid, const AudioState& state) override {
        AudioState out = state;
        out.defaultInputDeviceUID = uid;
        // Deriving the name from the id lets the test recognise an answer that came from the
        // source and not from the caller.
        out.defaultInputDeviceName = "Name of " + uid;
        out.defaultInputIsBluetooth = uid == "bt_source";
        return out;
    }
};

// Polls for about ten seconds at most: 2000 rounds of 5 ms. The final check counts a condition
// that became true during the last sleep.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    return condition();
}

// The reader (the settings' timer on the interface thread) is answered while the server is stuck,
// and sees the server's answer once it came.
TEST(CachedAudioRouteMonitor, ReadsNeverWaitForAStuckServer) {
    auto live = std::make_shared<StuckRoutes>();
    CachedAudioRouteMonitor cached(live);

    // The argument is passed straight into the answer as the metered flag, which is why it is
    // known before the source has replied.
    const auto first = cached.audioState(true);
    EXPECT_EQ(first.meteredOutputAudioIsActive, std::optional<bool>(true));
    EXPECT_FALSE(first.defaultOutputDeviceName.has_value()) << "nothing is known yet";
    const auto selected = cached.selectingInput("usb_mic", first);
    EXPECT_EQ(selected.defaultInputDeviceUID, std::optional<std::string>("usb_mic"));
    EXPECT_FALSE(selected.defaultInputDeviceName.has_value());
    ASSERT_TRUE(waitFor([&] { return live->asked.load() >= 1; }));
    // Fifty more reads while the first query is still blocked must not queue up further queries.
    for (int i = 0; i < 50; ++i) (void)cached.audioState(std::nullopt);
    EXPECT_EQ(live->asked.load(), 1) << "one refresh at a time";

    live->answer.open();
    ASSERT_TRUE(waitFor([&] { return cached.refreshes() >= 2; }));
    // The source never sets the metered flag, so false can only come from this call's argument and
    // not from the remembered state.
    const auto later = cached.audioState(false);
    EXPECT_EQ(later.defaultOutputDeviceName, std::optional<std::string>("Headset"));
    EXPECT_EQ(later.meteredOutputAudioIsActive, std::optional<bool>(false));
    const auto input = cached.selectingInput("usb_mic", later);
    EXPECT_EQ(input.defaultInputDeviceName, std::optional<std::string>("Name of usb_mic"));
    EXPECT_FALSE(input.defaultInputIsBluetooth);
}

}  // namespace platform_CachedAudioRouteMonitorTests
using namespace platform_CachedAudioRouteMonitorTests;
}  // namespace quorlane
