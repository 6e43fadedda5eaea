/*
 * A SystemAudioActivityMeter is driven with a fake stream and a manual clock, so that its answers
 * about recent sound can be checked to the fraction of a second. The rig's starter keeps the two
 * callbacks the meter hands it, and the tests call them as a real stream would, to deliver a level
 * or report a failure. A start must have succeeded before that, since the callbacks are empty
 * until then. Results are read back through the snapshot and the audible answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "support/ManualClock.hpp"
#include "platform/audio/SystemAudioActivityMeter.hpp"

namespace quorlane {
namespace platform_SystemAudioActivityMeterTests {

using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;

// The count lives in the rig and not in the stream, because the meter owns the stream and may
// destroy it before the test reads the count.
struct FakeStream final : AudioActivityStream {
    int* stops;
    std::string stopError;
    explicit FakeStream(int* s) : stops(s) {}
    std::expected<void, std::string> stop() override {
        ++*stops;
        if (!stopError.empty()) return std::unexpected(stopError);
        return {};
    }
};

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::mutex mutex;
    int starts = 0;
    int stops = 0;
    std::string startError;
    std::function<void()> duringStart;
    std::function<void(double)> onSample;
    std::function<void(std::string)> onStop;
    // Declared last and so released first, while the counters and callbacks that its starter
    // reaches through `this` still exist.
    std::shared_ptr<SystemAudioActivityMeter> meter;

    Rig() {
        meter = SystemAudioActivityMeter::make(
            [this](std::function<void(double)> sample, std::function<void(std::string)> stop)
                -> std::expected<std::unique_ptr<AudioActivityStream>, std::string> {
                // Runs before the lock is taken, so the hook can call back into the meter in the
                // middle of a start without holding the rig's mutex.
                if (duringStart) duringStart();
                std::lock_guard lock(mutex);
                // Failed attempts count too, as the error is returned only after this.
                ++starts;
                if (!startError.empty()) return std::unexpected(startError);
                onSample = std::move(sample);
                onStop = std::move(stop);
                return std::make_unique<FakeStream>(&stops);
            },
            clock);
    }

    void apply(Detection detection, double window = 0.35, double floor = 0.0005) {
        BluetoothAudioDelayConfiguration configuration;
        configuration.activityDetection = detection;
        configuration.meteredActiveWindow = window;
        configuration.meteredRMSFloor = floor;
        meter->apply(configuration);
        // The checks that follow a call need the outcome of the new configuration, so the helper
        // flushes before it returns.
        meter->flush();
    }
    // Three answers are possible: sound, silence, or nullopt when the meter has nothing fresh to
    // judge by.
    std::optional<bool> audible() const { return meter->isOutputRecentlyAudible(clock->wallNow()); }
    void advance(double seconds) {
        clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }
};

TEST(SystemAudioActivityMeter, ClampsTheWindowAndTheFloor) {
    Rig rig;
    // The window is held to 0.05 to 2 s and the floor to 0.000001 to 0.5. NaN, which compares
    // false with any bound, must end at the lower one.
    const std::vector<std::tuple<double, double, double, double>> cases{
        {0.01, 0, 0.05, 0.000001}, {5.0, 0.9, 2.0, 0.5}, {std::nan(""), std::nan(""), 0.05, 0.000001}};
    for (const auto& [window, floor, wantWindow, wantFloor] : cases) {
        rig.apply(Detection::processStream, window, floor);
        EXPECT_EQ(rig.meter->snapshot().activeWindow, wantWindow);
        EXPECT_EQ(rig.meter->snapshot().rmsFloor, wantFloor);
    }
    EXPECT_EQ(rig.starts, 0) << "the process-stream mode needs no meter";
}

TEST(SystemAudioActivityMeter, AnswersFromFreshSamplesOnly) {
    Rig rig;
    EXPECT_EQ(rig.audible(), std::nullopt);
    rig.apply(Detection::meteredAudioWithProcessFallback);
    rig.apply(Detection::meteredAudioWithProcessFallback);
    EXPECT_EQ(rig.starts, 1) << "one stream however often it is asked for";
    EXPECT_TRUE(rig.meter->snapshot().running);
    EXPECT_EQ(rig.audible(), std::nullopt) << "running without a sample yet";

    rig.onSample(0.0005);  // exactly the floor counts
    EXPECT_EQ(rig.audible(), true);
    rig.advance(0.8);
    EXPECT_EQ(rig.audible(), false) << "fresh (under 1 s) but not audible within 0.35 s";
    // The sample is now 0.8 + 0.4 = 1.2 s old.
    rig.advance(0.4);
    EXPECT_EQ(rig.audible(), std::nullopt) << "stale after 1 s";
    // A silent sample is still a fresh one, so the answer turns from unknown to false.
    rig.onSample(0);
    EXPECT_EQ(rig.audible(), false);
    rig.onSample(std::nan(""));
    rig.onSample(-1);
    EXPECT_EQ(rig.meter->snapshot().lastRMS, 0.0) << "unusable values are ignored";
    // A moment before the last sample gets no answer, even though the sample is new.
    EXPECT_EQ(rig.meter->isOutputRecentlyAudible(rig.clock->wallNow() - std::chrono::seconds(1)), std::nullopt);

    // Moving between the two metered modes keeps the running stream: the stop count is still only
    // 1 after metering is disabled below.
    rig.apply(Detection::meteredAudio, 2.0);
    rig.onSample(0.1);
    rig.advance(1.5);
    EXPECT_EQ(rig.audible(), true) << "a 2 s window also stretches freshness";

    rig.apply(Detection::disabled);
    EXPECT_EQ(rig.stops, 1);
    // This is still the callback of the stopped stream. The empty lastSampleAt also shows that
    // disabling forgot the earlier samples.
    rig.onSample(0.1);
    EXPECT_EQ(rig.meter->snapshot().lastSampleAt, std::nullopt) << "samples of a retired stream are dropped";
    EXPECT_FALSE(rig.meter->snapshot().wantsRunning);
}

TEST(SystemAudioActivityMeter, AFailureStaysUntilMeteringIsAskedForAgain) {
    Rig rig;
    rig.startError = "no default audio output";
    rig.apply(Detection::meteredAudio);
    auto snapshot = rig.meter->snapshot();
    // The wish to run outlives the failed start, so the snapshot tells a failure from metering
    // that is switched off.
    EXPECT_TRUE(snapshot.wantsRunning);
    EXPECT_FALSE(snapshot.running);
    EXPECT_EQ(snapshot.lastErrorDescription, "no default audio output");

    rig.startError.clear();
    // The same configuration as before is enough to try again.
    rig.apply(Detection::meteredAudio);
    EXPECT_TRUE(rig.meter->snapshot().running);
    rig.onStop("the system audio stream failed");
    rig.meter->flush();
    snapshot = rig.meter->snapshot();
    EXPECT_FALSE(snapshot.running);
    EXPECT_EQ(snapshot.lastErrorDescription, "the system audio stream failed");
    EXPECT_EQ(rig.stops, 1) << "the failed stream is let go";
    // A mode without a meter also clears the error left by the failed stream.
    rig.apply(Detection::processStream);
    EXPECT_EQ(rig.meter->snapshot().lastErrorDescription, std::nullopt);
}

TEST(SystemAudioActivityMeter, AStreamThatArrivesAfterMeteringWasSwitchedOffIsStopped) {
    Rig rig;
    BluetoothAudioDelayConfiguration on;
    on.activityDetection = Detection::meteredAudio;
    BluetoothAudioDelayConfiguration off;
    off.activityDetection = Detection::disabled;
    // Switches metering off while the starter is still running. The starter then returns a working
    // stream that is no longer wanted, and the meter has to stop it: one start, one stop.
    rig.duringStart = [&] { rig.meter->apply(off); };
    rig.meter->apply(on);
    rig.meter->flush();
    EXPECT_FALSE(rig.meter->snapshot().running);
    EXPECT_EQ(rig.starts, 1);
    EXPECT_EQ(rig.stops, 1);
}

}  // namespace platform_SystemAudioActivityMeterTests
}  // namespace quorlane
