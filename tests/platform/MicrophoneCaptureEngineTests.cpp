/*
 * Checks the life of a microphone capture session from start to finished clip, including
 * interruptions and failed starts. The engine is given a hand-fed driver, a recording output
 * protection, a route observer and a manual clock that also schedules its timers. Buffers, clock
 * steps and health work run on the test's own thread, so their effects are visible as soon as a
 * call returns. The rig collects handler calls and protection calls in two separate lists, and the
 * tests compare their exact order. A session has to be stopped or cancelled before the next start
 * can succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "support/ManualClock.hpp"
#include "platform/audio/MicrophoneCaptureEngine.hpp"

namespace quorlane {
namespace platform_MicrophoneCaptureEngineTests {

// A driver the test feeds by hand; its buffers arrive on the test's thread.
struct FakeDriver final : MicrophoneCaptureDriver {
    CaptureAudioFormat fakeFormat{44100, 1, 32, true, std::string("Fake mic")};
    std::optional<std::uint32_t> device = 7;
    std::function<void()> onStart;  // runs inside start(), before it answers
    std::string startError;
    // Filled by a successful start and cleared by stop, so a delivery outside a session reaches
    // nobody.
    BufferCallback callback;
    LostCallback lost;
    int stops = 0;
    // Points to a counter owned by the rig, because the engine may destroy the driver before the
    // test asks how often it was stopped.
    int* stopCount = nullptr;

    CaptureAudioFormat format() const override { return fakeFormat; }
    std::optional<std::uint32_t> inputDeviceID() const override { return device; }
    void setLostHandler(LostCallback onLost) override { lost = std::move(onLost); }
    std::expected<void, std::string> start(BufferCallback onBuffer) override {
        // Runs before the callback is stored and before any error is returned, so a test can act
        // while the start is still under way.
        if (onStart) onStart();
        if (!startError.empty()) return std::unexpected(startError);
        callback = std::move(onBuffer);
        return {};
    }
    void stop() override {
        ++stops;
        if (stopCount) ++*stopCount;
        callback = nullptr;
    }
    // The length is given in frames, not samples: four samples on two channels make two frames.
    // Rate and channel count can differ from the driver's format to imitate a stream that does not
    // match it.
    void deliver(std::vector<float> samples, double rate = 44100, int channels = 1) {
        MicrophoneBuffer buffer;
        buffer.floatSamples = samples;
        buffer.frameLength = static_cast<std::uint32_t>(samples.size() / static_cast<std::size_t>(channels));
        buffer.channelCount = channels;
        buffer.sampleRate = rate;
        if (callback) callback(buffer);
    }
};

// Writes its destruction into the journal as well, so the tests can see that the release comes
// after the stop.
struct FakeProtection final : CaptureOutputProtection {
    std::vector<std::string>* journal;
    explicit FakeProtection(std::vector<std::string>* j) : journal(j) {}
    ~FakeProtection() override { journal->push_back("released"); }
    void checkpoint() override { journal->push_back("checkpoint"); }
    void live() override { journal->push_back("live"); }
    void willStop() override { journal->push_back("willStop"); }
    void stop() override { journal->push_back("stop"); }
};

// Ties the flag to the object's lifetime: it is true from construction to destruction and so shows
// whether the engine still holds the observer.
struct FakeRoute final : CaptureRouteObservation {
    std::function<void()> change;
    bool* alive;
    FakeRoute(std::function<void()> c, bool* a) : change(std::move(c)), alive(a) { *alive = true; }
    ~FakeRoute() override { *alive = false; }
};

// Builds an engine whose dependencies all report back to this object. The lambdas capture the
// rig's address, so a rig must not be copied or moved. Settings such as protectionError and
// configureDriver are read at each start and can be changed between sessions.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeDriver* driver = nullptr;  // the last driver made; the engine may have destroyed it
    int driverStops = 0;           // stops of every driver made, readable after they are gone
    std::function<void(FakeDriver&)> configureDriver;
    std::vector<std::string> protection;  // what the protection heard
    bool withProtection = true;
    std::string protectionError;
    std::function<void()> routeChange;
    bool routeAlive = false;
    std::optional<bool> followsDefault;
    std::vector<std::string> events;  // what the handlers heard, in order
    // Declared last and therefore destroyed first, while the lists and flags that its callbacks
    // write to still exist.
    std::shared_ptr<MicrophoneCaptureEngine> engine;

    Rig() {
        MicrophoneCaptureEngine::Dependencies d;
        d.clock = clock;
        // One clock serves both roles, so a timer comes due exactly when the time the engine reads
        // has moved far enough.
        d.scheduler = clock;
        // Runs the work at once instead of on a queue, so a health event is in the list by the
        // time the triggering call returns.
        d.healthQueue = [](std::function<void()> work) { work(); };
        d.makeDriver = [this](const std::optional<std::string>&)
            -> std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> {
            auto made = std::make_unique<FakeDriver>();
            // Only a borrowed pointer remains here once ownership passes to the engine. The
            // configuration is applied before the engine sees the driver.
            driver = made.get();
            made->stopCount = &driverStops;
            if (configureDriver) configureDriver(*made);
            return made;
        };
        // Three outcomes are possible, as with the real protection: an error that must prevent the
        // capture, null when none is needed, or an object to be driven.
        d.makeOutputProtection = [this](const std::optional<std::string>&)
            -> std::expected<std::unique_ptr<CaptureOutputProtection>, std::string> {
            if (!protectionError.empty()) return std::unexpected(protectionError);
            if (!withProtection) return nullptr;
            return std::make_unique<FakeProtection>(&protection);
        };
        d.observeRoute = [this](std::uint32_t, bool follows, std::function<void()> onChange) {
            followsDefault = follows;
            // The copy stays callable after the observer is gone, so a test can also send a route
            // change that arrives late.
            routeChange = onChange;
            return std::make_unique<FakeRoute>(onChange, &routeAlive);
        };
        engine = MicrophoneCaptureEngine::make(std::move(d));
        // to_string writes six decimals, so a level of 0.5 is recorded as "0.500000". Meter and
        // level receive separate entries to make their order visible.
        engine->setMeterHandler([this](float rms) { events.push_back("meter " + std::to_string(rms)); });
        engine->setLevelHandler([this](float rms) { events.push_back("level " + std::to_string(rms)); });
        engine->setSampleHandler([this](const CapturedAudioChunk& chunk) {
            events.push_back("samples " + std::to_string(chunk.samples.size()) + "@" +
                             std::to_string(static_cast<int>(chunk.sampleRate)));
        });
        engine->setOnFirstBuffer([this] { events.push_back("first"); });
        engine->setHealthHandler([this](CaptureHealth health) {
            events.push_back(health == CaptureHealth::listening ? "listening" : "interrupted");
        });
    }
};

TEST(MicrophoneCaptureEngine, FirstBufferSignalsComeBeforeLevelsAndTheTakeIsResampled) {
    Rig rig;
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    EXPECT_TRUE(rig.engine->isCapturing());
    EXPECT_EQ(rig.followsDefault, true);
    EXPECT_EQ(rig.protection, (std::vector<std::string>{"checkpoint"}));
    EXPECT_FALSE(rig.engine->start(std::string("other"))) << "busy while capturing";

    // The buffer lasts 10 ms, 441 samples at 44100 Hz, and the RMS of a constant 0.5 is 0.5. The
    // first-buffer signal and the listening state must precede the levels, and the samples come
    // last.
    rig.driver->deliver(std::vector<float>(441, 0.5f));
    EXPECT_EQ(rig.events, (std::vector<std::string>{"first", "listening", "meter 0.500000", "level 0.500000",
                                                    "samples 441@44100"}));
    EXPECT_EQ(rig.protection, (std::vector<std::string>{"checkpoint", "live"}));
    // With the first buffer this makes 100 buffers or 44100 samples, which is one second of audio.
    for (int i = 0; i < 99; ++i) rig.driver->deliver(std::vector<float>(441, 0.25f));

    const auto clip = rig.engine->stopAndFinalize();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->sampleRate, 16000);
    // One second at 16000 Hz is 16000 samples; the margin of two allows for rounding at the
    // resampler's edges.
    EXPECT_NEAR(static_cast<double>(clip->samples.size()), 44100.0 * 16000 / 44100, 2);
    EXPECT_FALSE(rig.engine->isCapturing());
    // The protection hears of the stop before and after it happens, and is destroyed only then.
    EXPECT_EQ(rig.protection, (std::vector<std::string>{"checkpoint", "live", "willStop", "stop", "released"}));
    EXPECT_FALSE(rig.routeAlive) << "the route observer ends with the session";
    ASSERT_TRUE(rig.engine->lastFormat());
    EXPECT_EQ(rig.engine->lastFormat()->sampleRate, 44100) << "kept after the session";
}

TEST(MicrophoneCaptureEngine, UnusableBuffersReachNoHandler) {
    Rig rig;
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    std::vector<float> withNaN(441, 0.1f);
    // A single bad value among 441 is enough to discard the buffer, since it would turn the RMS
    // into NaN.
    withNaN[200] = std::nanf("");
    rig.driver->deliver(withNaN);
    // The session runs at 44100 Hz. Samples at another rate would play at the wrong speed if they
    // were appended to the same take.
    rig.driver->deliver(std::vector<float>(480, 0.1f), 48000);  // another rate
    rig.driver->deliver(std::vector<float>(441, 0.1f), std::nan(""));
    rig.driver->deliver({});
    EXPECT_TRUE(rig.events.empty());
    // A deviation of 0.4 Hz is accepted as the same rate. That "first" is reported only now shows
    // that none of the refused buffers counted as the first one.
    rig.driver->deliver(std::vector<float>(441, 0.1f), 44100.4);
    EXPECT_EQ(rig.events.front(), "first");
    rig.engine->cancel();
    EXPECT_FALSE(rig.engine->stopAndFinalize()) << "a cancelled take keeps nothing";
}

TEST(MicrophoneCaptureEngine, MixesChannelsAndScalesSixteenBitSamples) {
    std::vector<float> mono;
    // Channels are interleaved, and each frame is averaged: 1.0 and 0.0 give 0.5, while 0.5 and
    // -0.5 cancel to 0.
    const std::vector<float> stereo{1.0f, 0.0f, 0.5f, -0.5f};
    MicrophoneBuffer buffer;
    buffer.floatSamples = stereo;
    buffer.frameLength = 2;
    buffer.channelCount = 2;
    buffer.sampleRate = 48000;
    ASSERT_TRUE(MicrophoneCaptureEngine::monoSamples(buffer, mono));
    EXPECT_EQ(mono, (std::vector<float>{0.5f, 0.0f}));

    // Dividing by 32767 maps these two values to exactly 1 and -1, which the strict comparison
    // demands; a divisor of 32768 would miss both.
    const std::vector<std::int16_t> ints{32767, -32767};
    MicrophoneBuffer sixteen;
    sixteen.int16Samples = ints;
    sixteen.frameLength = 2;
    sixteen.channelCount = 1;
    ASSERT_TRUE(MicrophoneCaptureEngine::monoSamples(sixteen, mono));
    EXPECT_EQ(mono, (std::vector<float>{1.0f, -1.0f}));

    // Either header claims more than the two samples supplied, 65 times 2 or 65537, so accepting
    // it would mean reading past the data.
    sixteen.channelCount = 65;
    EXPECT_FALSE(MicrophoneCaptureEngine::monoSamples(sixteen, mono));
    sixteen.channelCount = 1;
    sixteen.frameLength = 65537;
    EXPECT_FALSE(MicrophoneCaptureEngine::monoSamples(sixteen, mono));
}

TEST(MicrophoneCaptureEngine, ReportsOneInterruptionPerSession) {
    Rig rig;
    // Naming a device means the route observer is told not to follow the default input.
    ASSERT_TRUE(rig.engine->start(std::string("usb-mic")));
    EXPECT_EQ(rig.followsDefault, false);
    rig.clock->advance(std::chrono::milliseconds(4900));
    EXPECT_TRUE(rig.events.empty());
    // 4900 and 200 ms add up to 5100, just past the five seconds allowed for the first buffer.
    rig.clock->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.events, (std::vector<std::string>{"interrupted"})) << "no first buffer within 5 s";
    rig.routeChange();
    rig.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(rig.events.size(), 1u) << "a later route change in the same session reports nothing";
    rig.engine->cancel();

    // Next session: buffers flow, then stop for 2 s; or a route change comes first.
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    rig.events.clear();
    rig.driver->deliver(std::vector<float>(441, 0.1f));
    // One second of silence is below the two-second limit, so nothing is due before the route
    // change.
    rig.clock->advance(std::chrono::milliseconds(1000));
    rig.routeChange();
    // 290 ms stay under the 0.3 s delay and the next 20 ms cross it. The silence is then only 1310
    // ms long, so the report must come from the route change and not from the missing buffers.
    rig.clock->advance(std::chrono::milliseconds(290));
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "interrupted"), 0);
    rig.clock->advance(std::chrono::milliseconds(20));
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "interrupted"), 1) << "0.3 s after the route change";
    // The silence now exceeds two seconds as well, but this session has already reported its
    // interruption.
    rig.clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "interrupted"), 1);
    rig.engine->cancel();
    // Gives timers left over from the session the chance to fire. An empty schedule afterwards
    // shows that none of them armed itself again.
    rig.clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(rig.clock->pendingCount(), 0u) << "the heartbeat ends with the session";
}

// A stream that pauses for less than the heartbeat's budget and goes on (a suspended source let go
// again) is never called interrupted; the audio it did not deliver is what the stopped take says
// it is missing, and a new session starts with none.
TEST(MicrophoneCaptureEngine, AShortStallIsCountedAsAudioTheTakeIsMissing) {
    // The stalls stay below the two seconds after which silence counts as an interruption, and
    // zero checks that steady delivery adds up to no loss.
    for (const double stall : {0.0, 0.5, 1.0, 1.5}) {
        SCOPED_TRACE(stall);
        Rig rig;
        ASSERT_TRUE(rig.engine->start(std::nullopt));
        const auto speak = [&](double seconds) {
            // Each round moves the clock by 10 ms and delivers 10 ms of audio, so clock and audio
            // stay level. With a stall of 1.5 s the clock covers 5.5 s and the audio 4 s, leaving
            // 1.5 s missing.
            for (int i = 0; i < static_cast<int>(std::lround(seconds * 100)); ++i) {
                rig.clock->advance(std::chrono::milliseconds(10));
                rig.driver->deliver(std::vector<float>(441, 0.1f));
            }
        };
        speak(2);
        rig.clock->advance(std::chrono::milliseconds(static_cast<int>(std::lround(stall * 1000))));
        speak(2);
        EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "interrupted"), 0);
        ASSERT_TRUE(rig.engine->stopAndFinalize());
        EXPECT_NEAR(rig.engine->lastMissingSeconds(), stall, 0.05);
        ASSERT_TRUE(rig.engine->start(std::nullopt));
        // The figure is still readable after the stop and goes back to zero with the next start,
        // so it must be read in between.
        EXPECT_EQ(rig.engine->lastMissingSeconds(), 0);
        rig.engine->cancel();
    }
}

// A stream the driver says is gone interrupts the session at once, saying why, and only once: no
// heartbeat has to notice the silence first.
TEST(MicrophoneCaptureEngine, ALostStreamInterruptsTheSessionAtOnceWithItsCause) {
    Rig rig;
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    rig.driver->deliver(std::vector<float>(441, 0.1f));
    // Clears the signals of the first buffer, so that the list shows the interruption alone.
    rig.events.clear();
    ASSERT_TRUE(rig.driver->lost);
    // The driver reports the loss as text. The engine has to recognise this message and turn it
    // into the matching failure value checked below.
    rig.driver->lost(std::string(CaptureStartFailures::soundServerUnreachableMessage));
    EXPECT_EQ(rig.events, (std::vector<std::string>{"interrupted"}));
    EXPECT_EQ(rig.engine->lastInterruption(), CaptureStartFailure::soundServerUnreachable);
    // Three seconds without a buffer would be enough for the heartbeat, had the loss not been
    // reported already.
    rig.clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(rig.events.size(), 1u) << "the heartbeat reports nothing more";
    rig.engine->cancel();
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    EXPECT_EQ(rig.engine->lastInterruption(), std::nullopt) << "a new session starts unblemished";
    rig.engine->cancel();
}

TEST(MicrophoneCaptureEngine, FailedOrCancelledStartsLeaveTheEngineIdleWithTheProtectionReleased) {
    {
        Rig rig;
        rig.configureDriver = [](FakeDriver& d) { d.startError = "device busy"; };
        EXPECT_FALSE(rig.engine->start(std::nullopt));
        EXPECT_FALSE(rig.engine->isCapturing());
        // The protection was obtained before the driver was started, so a failed start has to give
        // it back. No checkpoint appears, because that call follows a successful driver start.
        EXPECT_EQ(rig.protection, (std::vector<std::string>{"willStop", "stop", "released"}));
        // The driver is stopped once even though its start failed.
        EXPECT_EQ(rig.driverStops, 1);
    }
    {
        Rig rig;
        rig.protectionError = "Bluetooth output volume protection is already owned by another capture.";
        EXPECT_FALSE(rig.engine->start(std::nullopt));
        // A null pointer shows that the driver was never made: the protection is requested first,
        // and its error ends the start.
        EXPECT_EQ(rig.driver, nullptr) << "no microphone opens without its protection";
        EXPECT_FALSE(rig.engine->isCapturing());
    }
    {
        Rig rig;
        // A format without channels could not be mixed down to mono, so the start must fail.
        rig.configureDriver = [](FakeDriver& d) { d.fakeFormat.channelCount = 0; };
        EXPECT_FALSE(rig.engine->start(std::nullopt));
        EXPECT_FALSE(rig.engine->isCapturing());
    }
    {
        Rig rig;
        // A cancel arrives while the driver is still starting.
        rig.configureDriver = [&rig](FakeDriver& d) { d.onStart = [&rig] { rig.engine->cancel(); }; };
        EXPECT_FALSE(rig.engine->start(std::nullopt));
        EXPECT_FALSE(rig.engine->isCapturing());
        // The checkpoint stands before willStop although the cancel came earlier, during the
        // driver's start. The shutdown is therefore carried out once that start has returned, not
        // from inside it.
        EXPECT_EQ(rig.protection, (std::vector<std::string>{"checkpoint", "willStop", "stop", "released"}));
        // The cancel and the abandoned start together must stop the driver once, not twice.
        EXPECT_EQ(rig.driverStops, 1);
        // Without this the next driver would cancel its own start as well.
        rig.configureDriver = nullptr;
        EXPECT_TRUE(rig.engine->start(std::nullopt)) << "ready for the next take";
    }
}

TEST(MicrophoneCaptureEngine, LateFirstBufferHandlerIsCalledAtOnce) {
    Rig rig;
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    int calls = 0;
    // Replaces the handler installed by the rig. No buffer has arrived yet, so registering it must
    // not call it.
    rig.engine->setOnFirstBuffer([&] { ++calls; });
    EXPECT_EQ(calls, 0);
    rig.driver->deliver(std::vector<float>(441, 0.1f));
    EXPECT_EQ(calls, 1);
    // The first buffer has already passed, so the new handler is called during registration;
    // otherwise it would wait for a signal that does not come again in this session.
    rig.engine->setOnFirstBuffer([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    // Neither the replaced handler nor the one already notified may be called by a later buffer.
    rig.driver->deliver(std::vector<float>(441, 0.1f));
    EXPECT_EQ(calls, 2);
}

TEST(MicrophoneCaptureEngine, EmptySessionFinalizesToNothing) {
    Rig rig;
    // The factory then succeeds with a null protection, so starting and stopping also have to work
    // without one.
    rig.withProtection = false;
    ASSERT_TRUE(rig.engine->start(std::nullopt));
    // No buffer was delivered, so there is no clip to return, and the result is empty instead of a
    // clip of zero length.
    EXPECT_FALSE(rig.engine->stopAndFinalize());
    EXPECT_FALSE(rig.engine->stopAndFinalize()) << "stopping twice is harmless";
}

}  // namespace platform_MicrophoneCaptureEngineTests
}  // namespace quorlane
