/*
 * Runs voice-controlled and fixed-length dictation from the microphone to the cleaned text, with a
 * fake recorder, a scripted engine and a manual clock. A take starts the recorder, prepares the
 * engine while recording, waits for something to end it, and then has the clip transcribed. What
 * ends it may be the voice detector, an outside signal, the watchdog or the caller's stop token.
 * Tests that move the clock hold the preparation first, so that the timers are known to be armed
 * before time passes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

#include "dictation/FakeRecorder.hpp"
#include "dictation/FakeSpeechEngine.hpp"
#include "dictation/OneShotDictation.hpp"
#include "dictation/ScriptedTextEngine.hpp"
#include "dictation/VADMonitor.hpp"
#include "dictation/VadDictation.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace dictation_VadDictationTests {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeRecorder;
using test::ScriptedTextEngine;
using Outcome = VoiceStopSignal::Outcome;

bool contains(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(VoiceStopSignalTest, TheFirstOutcomeFiredBeforeAWaitWinsAndStays) {
    VoiceStopSignal signal;
    signal.fire(Outcome::cancel);
    signal.fire(Outcome::stop);
    // Waiting does not use up an outcome fired in advance: the second wait gets the same one at
    // once, and the later stop has not replaced it.
    EXPECT_EQ(signal.wait({}), Outcome::cancel);
    EXPECT_EQ(signal.wait({}), Outcome::cancel);
}

TEST(VoiceStopSignalTest, AWaiterIsServedOnceAndALaterFireBecomesPending) {
    VoiceStopSignal signal;
    auto waiter = std::async(std::launch::async, [&] { return signal.wait({}); });
    // Fire until the waiter has taken an outcome (it may not be waiting yet at the first fire).
    signal.fire(Outcome::stop);
    // The thread may reach its wait before or after the fire; it gets the stop in either order, so
    // the test needs no synchronisation here.
    EXPECT_EQ(waiter.get(), Outcome::stop);
    signal.fire(Outcome::cancel);
    const auto next = signal.wait({});
    // Either the first fire found no waiter and stayed pending, or the waiter took it and the
    // second became pending: a wait after the waiter left never blocks.
    EXPECT_TRUE(next == Outcome::stop || next == Outcome::cancel);
}

TEST(VoiceStopSignalTest, AWaitEndsWhenItsStopIsRequestedAndLeavesNoWaiter) {
    VoiceStopSignal signal;
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { return signal.wait(stop.get_token()); });
    stop.request_stop();
    // An empty result means that the wait was abandoned, as opposed to either outcome. The waiter
    // must also remove itself, or the next fire would be handed to it and the wait after that
    // would block.
    EXPECT_EQ(waiter.get(), std::nullopt);
    signal.fire(Outcome::cancel);  // nobody waits any more: it stays pending
    EXPECT_EQ(signal.wait({}), Outcome::cancel);
}

TEST(VADMonitorTest, TheFirstStopWinsAndLaterLevelsAreIgnored) {
    auto clock = std::make_shared<ManualClock>();
    // The third value is the longest clip in seconds, so a level fed 1 s after the start ends the
    // take with maxClip.
    VoiceActivityDetector::Config config{0.02f, 0.5, 1.0, 0.2, 3.0f, 1.6f};
    VADMonitor monitor(VoiceActivityDetector(config, clock->now()), clock);
    monitor.feed(0.001f);
    EXPECT_EQ(monitor.stopReason(), std::nullopt);
    clock->advance(1s);
    monitor.feed(0.001f);
    EXPECT_EQ(monitor.stopReason(), VoiceActivityDetector::StopReason::maxClip);
    monitor.stopExternally(true);  // too late: the detector's stop stands
    monitor.feed(0.5f);
    EXPECT_FALSE(monitor.isCancelled());
    // Returns at once because the stop is already recorded, and still gives the first reason
    // despite the cancel and the loud level that followed.
    EXPECT_EQ(monitor.waitUntilStopped(), VoiceActivityDetector::StopReason::maxClip);
}

class VadDictationTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<ScriptedTextEngine> engine = std::make_shared<ScriptedTextEngine>();
    std::shared_ptr<VoiceStopSignal> signal = std::make_shared<VoiceStopSignal>();
    test::Rendezvous preparing;
    // Atomic, like the counter below, because callbacks set it while the test's own thread reads
    // it.
    std::atomic<bool> prepared{false};
    std::atomic<int> captureStarted{0};

    void SetUp() override {
        // One second of sound that is not silent; this is the clip the engine is given, whatever
        // levels a test delivers during the take.
        recorder->clip = CapturedAudio(std::vector<float>(16000, 0.1f), 16000);
        engine->onPrepare = [this](std::stop_token) {
            prepared = true;
            return true;
        };
        engine->onTranscribe = [](const CapturedAudio&, std::stop_token) {
            // The spaces around the text are deliberate: the tests expect it without them, which
            // shows that the transcript was cleaned.
            return std::expected<std::string, SpeechEngineError>("  find the mail window ");
        };
    }

    VadDictation dictation(bool vadEnabled, bool withSignal) {
        VadDictation d;
        d.capture = recorder;
        d.transcriber = engine;
        // The third value caps a take at 10 s, from which the watchdog tests derive their 12 s.
        d.config = VoiceActivityDetector::Config{0.02f, 0.5, 10.0, 0.2, 3.0f, 1.6f};
        d.clock = clock;
        d.vadEnabled = vadEnabled;
        if (withSignal) d.externalStop = signal;
        d.onCaptureStarted = [this] { ++captureStarted; };
        d.inputDeviceUID = "usb-mic";
        // The same clock drives both the detector's time and the timers, so one advance moves them
        // together.
        d.scheduler = clock;
        return d;
    }

    // Holds the engine's preparation until waitUntilRecording() lets it finish.
    void holdPreparation() {
        // Replaces the callback installed by SetUp, so a test has to call this before it starts
        // its take.
        engine->onPrepare = [this](std::stop_token) {
            preparing.pass();
            prepared = true;
            return true;
        };
    }

    // Waits until the take records with the engine ready and only its own timer (the watchdog, or
    // the recording time) pending: the preparation's limit and that timer are both armed before the
    // preparation may finish.
    void waitUntilRecording() {
        preparing.waitForArrival();
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 2; }));
        preparing.open();
        // The count falls from 2 to 1 when the finished preparation drops its limit. Advancing the
        // clock earlier could let that limit expire in the middle of a test.
        ASSERT_TRUE(eventually([&] { return prepared.load() && clock->pendingCount() == 1; }));
    }

    // One 10 ms buffer at a constant level, then 10 ms pass.
    void deliver(float level, std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 10ms) {
            // 160 samples at 16000 per second are 10 ms, so a span of 500 ms is delivered as 50
            // buffers, each stamped 10 ms after the one before.
            recorder->deliver(std::vector<float>(160, level), 16000);
            clock->advance(10ms);
        }
    }
};

TEST_F(VadDictationTest, SilenceAfterSpeechEndsTheTakeWhichIsTranscribedAndCleaned) {
    holdPreparation();
    auto call = std::async(std::launch::async, [d = dictation(true, false)] { return d.dictate(); });
    waitUntilRecording();
    deliver(0.002f, 200ms);  // room noise while the detector warms up
    deliver(0.1f, 500ms);    // speech
    deliver(0.002f, 600ms);  // the speaker falls silent
    // The levels add up to 200 + 500 + 600 = 1300 ms, far short of the 10 s maximum, so it must be
    // the silence that ended the take.
    EXPECT_EQ(call.get(), "find the mail window");
    const auto calls = recorder->calls();
    EXPECT_EQ(calls.front(), "start(usb-mic)");
    EXPECT_TRUE(contains(calls, "level+"));
    EXPECT_TRUE(contains(calls, "level-"));
    EXPECT_TRUE(contains(calls, "stop"));
    EXPECT_FALSE(contains(calls, "cancel"));
    EXPECT_EQ(captureStarted, 1);
    EXPECT_EQ(engine->transcribeCalls, 1);
    EXPECT_EQ(clock->pendingCount(), 0u);  // the watchdog went with the take
}

TEST_F(VadDictationTest, AStopSignalledBeforeTheWaitEndsTheTakeAtOnce) {
    signal->fire(Outcome::stop);
    // Runs on the test's own thread without moving the clock; if the early signal were lost, the
    // call would never return.
    const auto text = dictation(true, true).dictate();
    EXPECT_EQ(text, "find the mail window");
    EXPECT_TRUE(contains(recorder->calls(), "stop"));
}

TEST_F(VadDictationTest, ASignalledCancelDiscardsTheTakeButStillAwaitsThePreparation) {
    holdPreparation();
    auto call = std::async(std::launch::async, [d = dictation(true, true)] { return d.dictate(); });
    waitUntilRecording();
    signal->fire(Outcome::cancel);
    EXPECT_EQ(call.get(), std::nullopt);
    const auto calls = recorder->calls();
    // A cancelled take is recorded as "cancel" and not "stop", and no transcription follows. The
    // preparation has already been started by then, hence its one call.
    EXPECT_TRUE(contains(calls, "cancel"));
    EXPECT_FALSE(contains(calls, "stop"));
    EXPECT_EQ(engine->transcribeCalls, 0);
    EXPECT_EQ(engine->prepareCalls, 1);
}

TEST_F(VadDictationTest, WithoutDetectionOrSignalTheWatchdogEndsTheTakeAfterTheMaximumPlusTwoSeconds) {
    holdPreparation();
    auto call = std::async(std::launch::async, [d = dictation(false, false)] { return d.dictate(); });
    waitUntilRecording();
    EXPECT_FALSE(contains(recorder->calls(), "level+"));
    // The watchdog is due at 10 + 2 = 12 s. After 11.9 s the call must still be running, which
    // wait_for(0s) checks without blocking, and the last 100 ms end it.
    clock->advance(11900ms);
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
    clock->advance(100ms);
    EXPECT_EQ(call.get(), "find the mail window");
}

TEST_F(VadDictationTest, ASilentSpeakerIsStoppedAtTheMaximumAndAFillerGivesNothing) {
    holdPreparation();
    engine->onTranscribe = [](const CapturedAudio&, std::stop_token) {
        return std::expected<std::string, SpeechEngineError>("Thank you.");
    };
    auto call = std::async(std::launch::async, [d = dictation(true, false)] { return d.dictate(); });
    waitUntilRecording();
    // The 1001st buffer is the one fed when the clock stands at exactly 10 s; with a span of 10000
    // ms the last would arrive at 9990 ms, before the maximum. The watchdog at 12 s is not
    // reached.
    deliver(0.001f, 10010ms);
    // The engine did return text, but a stock phrase like this one is dropped in the cleaning, so
    // the caller gets no value instead of an unwanted sentence.
    EXPECT_EQ(call.get(), std::nullopt);
    EXPECT_EQ(engine->transcribeCalls, 1);  // the clip was finalised and transcribed
    deliver(0.3f, 20ms);                    // levels after the stop reach no one
}

TEST_F(VadDictationTest, AStopRequestAbandonsTheTakeAndLeavesNoWaiterBehind) {
    holdPreparation();
    std::stop_source caller;
    auto call = std::async(std::launch::async, [&, d = dictation(true, true)] { return d.dictate(caller.get_token()); });
    waitUntilRecording();
    caller.request_stop();
    EXPECT_EQ(call.get(), std::nullopt);
    EXPECT_TRUE(contains(recorder->calls(), "cancel"));
    EXPECT_EQ(engine->transcribeCalls, 0);
    // Nothing waits on the signal any more: a late fire stays pending instead of being taken.
    signal->fire(Outcome::stop);
    EXPECT_EQ(signal->wait({}), Outcome::stop);
}

TEST_F(VadDictationTest, NothingStartsWhenTheMicrophoneRefusesOrTheCallerAlreadyStopped) {
    recorder->startResult = false;
    EXPECT_EQ(dictation(true, true).dictate(), std::nullopt);
    // The microphone is started before anything else, so a refusal costs no preparation and the
    // caller is not told that recording began.
    EXPECT_EQ(engine->prepareCalls, 0);
    EXPECT_EQ(captureStarted, 0);

    recorder->startResult = true;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(dictation(true, true).dictate(stopped.get_token()), std::nullopt);
    const auto calls = recorder->calls();
    // The one start is the refused attempt above; a caller that has already stopped does not reach
    // the microphone at all.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start(usb-mic)"), 1);
}

TEST_F(VadDictationTest, AnEngineThatIsNotReadyGivesNothingAfterTheTake) {
    engine->onPrepare = [this](std::stop_token) {
        prepared = true;
        return false;
    };
    signal->fire(Outcome::stop);
    EXPECT_EQ(dictation(true, true).dictate(), std::nullopt);
    EXPECT_TRUE(contains(recorder->calls(), "stop"));
    // The take is recorded and stopped normally, because the engine's readiness is looked at after
    // it; a false answer then rules out the transcription.
    EXPECT_EQ(engine->transcribeCalls, 0);
}

class OneShotDictationTest : public VadDictationTest {
protected:
    // Takes over the fixture's recorder, engine and clock, so the helpers for holding the
    // preparation work here too. The third field is left empty, and the start is then recorded
    // without a device name.
    OneShotDictation oneShot() { return OneShotDictation{recorder, engine, std::nullopt, clock}; }
};

TEST_F(OneShotDictationTest, RecordsForTheGivenTimeThenTranscribes) {
    holdPreparation();
    auto call = std::async(std::launch::async, [d = oneShot()] { return d.dictate(3); });
    waitUntilRecording();
    // One millisecond short of the 3 s asked for, so the recorder must not have been stopped yet;
    // the next millisecond completes the time.
    clock->advance(2999ms);
    EXPECT_FALSE(contains(recorder->calls(), "stop"));
    clock->advance(1ms);
    EXPECT_EQ(call.get(), "find the mail window");
    EXPECT_EQ(recorder->calls().front(), "start");
}

TEST_F(OneShotDictationTest, ZeroSecondsStopsAtOnceAndSilenceOrAFailedStartGiveNothing) {
    EXPECT_EQ(oneShot().dictate(0), "find the mail window");
    recorder->clip = CapturedAudio(std::vector<float>(1600, 0.0f), 16000);
    // A negative time behaves like zero: the call returns although the clock stands still. No text
    // comes back this time because the clip consists of zeros.
    EXPECT_EQ(oneShot().dictate(-1), std::nullopt);
    EXPECT_EQ(engine->transcribeCalls, 1);  // the silent clip never reached the engine
    recorder->startResult = false;
    EXPECT_EQ(oneShot().dictate(0), std::nullopt);
}

TEST_F(OneShotDictationTest, ACancelledRecordingStopsTheMicrophoneAndGivesNothing) {
    holdPreparation();
    std::stop_source caller;
    auto call = std::async(std::launch::async, [&, d = oneShot()] { return d.dictate(30, caller.get_token()); });
    waitUntilRecording();
    caller.request_stop();
    EXPECT_EQ(call.get(), std::nullopt);
    const auto calls = recorder->calls();
    // Unlike the voice-controlled take, this one ends a cancelled recording with "stop", exactly
    // once, and then discards the clip without asking the engine.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 1);
    EXPECT_EQ(engine->transcribeCalls, 0);
}

}  // namespace
using namespace dictation_VadDictationTests;
}  // namespace quorlane
