/*
 * Checks how long a transcription or an engine preparation may take and what becomes of work that
 * outlasts its limit. The limit is computed from backend, clip length and profile, armed on a
 * manual clock, and raced against an operation on another thread. Rendezvous objects hold that
 * operation in place, so a test can first see the timer armed, then advance the clock or request a
 * stop, and release the operation last. Abandoned work keeps running after the call has returned,
 * so the tests wait for it to finish before their local variables go away.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "dictation/FakeSpeechEngine.hpp"
#include "dictation/ScriptedTextEngine.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "dictation/TranscriptionTimeout.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace dictation_TranscriptionTimeoutTests {

using namespace std::chrono_literals;
using test::eventually;
using test::Rendezvous;
using test::ScriptedTextEngine;
using enum SpeechToTextBackend;

CapturedAudio clipOf(double seconds) {
    return CapturedAudio(std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.25f), 16000);
}

TEST(TranscriptionTimeoutLimits, GrowWithTheClipUpToTheCapAfterTheRaceFactor) {
    struct Row {
        SpeechToTextBackend backend;
        double clipSeconds;
        TranscriptionTimeoutProfile profile;
        double expected;
    };
    using enum TranscriptionTimeoutProfile;
    // The limit is a base plus a rate times the clip length, then times 1.25 for hyperRace, then
    // capped at 300. For whisper and 10 s that is 20 + 2.5 × 10 = 45, or 56.25 in a race. At 120 s
    // it is 320, capped to 300; the race value of 400 is capped too, whereas capping before the
    // factor would give 375. A length of -50 counts as 0 and leaves the base of 15.
    const Row rows[] = {
        {appleSpeechAnalyzer, 10, singleEngine, 25},  {whisper, 10, singleEngine, 45},
        {localAPI, 10, singleEngine, 45},             {appleSpeechAnalyzer, 10, hyperRace, 31.25},
        {whisper, 10, hyperRace, 56.25},              {remoteAPI, 10, hyperRace, 56.25},
        {parakeet, 0, singleEngine, 15},              {nemotron, 0, hyperRace, 18.75},
        {nemotron, 10, singleEngine, 30},             {whisper, 120, singleEngine, 300},
        {whisper, 120, hyperRace, 300},               {appleSpeechAnalyzer, -50, singleEngine, 15},
    };
    for (const auto& row : rows) {
        CapturedAudio clip;
        // The duration is set directly on a clip without samples, which allows a negative length
        // and shows that the limit follows this field, not the sample count.
        clip.duration = row.clipSeconds;
        EXPECT_DOUBLE_EQ(TranscriptionTimeout::seconds(clip, row.backend, row.profile), row.expected)
            << enumName(row.backend) << " " << row.clipSeconds << " s " << enumName(row.profile);
    }
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(whisper, singleEngine), 120);
    // Preparation has base limits of its own that take no clip, and the race factor applies to
    // them as well: 90 × 1.25 = 112.5 here and 45 × 1.25 = 56.25 on the next line.
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(parakeet, hyperRace), 112.5);
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(appleSpeechAnalyzer, hyperRace), 56.25);
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(remoteAPI, singleEngine), 45);
}

TEST(TranscriptionTimeoutLimits, ArmAtLeastAMillisecond) {
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::effectiveLimit(0), 0.001);
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::effectiveLimit(-4), 0.001);
    // NaN compares false with everything, so it needs the same floor as zero and negative limits;
    // otherwise a timer could be armed with no usable length.
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::effectiveLimit(std::nan("")), 0.001);
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::effectiveLimit(45), 45);
    EXPECT_EQ(TranscriptionTimedOutError{45}.description(), "transcription timed out after 45.0s");
    // The description rounds to one decimal, so the smallest limit reads as 0.0s while the seconds
    // field keeps 0.001.
    EXPECT_EQ(TranscriptionTimedOutError{0.001}.description(), "transcription timed out after 0.0s");
}

class TranscriptionTimeoutRun : public ::testing::Test {
protected:
    // Time moves only when a test advances this clock, so limits of many seconds are tested
    // without waiting for them.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(TranscriptionTimeoutRun, AnswersTheOperationWhenItComesFirst) {
    // The empty braces are a stop token without a source, so no caller can end this run; just the
    // operation and the 5 s limit compete.
    auto value = TranscriptionTimeout::run<int>(5, [](std::stop_token) { return 7; }, {}, clock);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 7);
    // The timer was cancelled: advancing past the limit delivers nothing anywhere.
    clock->advance(10s);
}

TEST_F(TranscriptionTimeoutRun, TimesOutWithoutWaitingForTheOperationAndStopsIt) {
    Rendezvous operationRunning;
    std::atomic<bool> sawStop{false};
    auto call = std::async(std::launch::async, [&] {
        return TranscriptionTimeout::run<int>(
            20,
            [&](std::stop_token stop) {
                operationRunning.pass();
                // Read after the hold is released, so it tells whether the timeout had requested a
                // stop by then. The operation has to look at the token itself, as nothing
                // interrupts it by force.
                sawStop = stop.stop_requested();
                return 1;
            },
            {}, clock);
    });
    operationRunning.waitForArrival();
    // The timer must be armed before the clock moves. An earlier advance would not count towards
    // the limit, and call.get() would then wait without end, since nothing else moves the clock.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    clock->advance(20s);
    const auto outcome = call.get();  // returns while the operation is still held
    ASSERT_FALSE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<TranscriptionTimedOutError>(outcome.error()));
    EXPECT_DOUBLE_EQ(std::get<TranscriptionTimedOutError>(outcome.error()).seconds, 20);
    operationRunning.open();
    // The operation still refers to the local flag and rendezvous after run has returned. Waiting
    // for its last write keeps these alive for as long as it needs them.
    EXPECT_TRUE(eventually([&] { return sawStop.load(); }));
}

TEST_F(TranscriptionTimeoutRun, PassesTheOperationsOwnFailureOnUnchanged) {
    using Answer = std::expected<std::string, SpeechEngineError>;
    // There are two layers of expected here: the outer one tells whether the operation answered in
    // time, the inner one is its own answer. An engine error therefore arrives as an outer value
    // holding an inner error, and is not mistaken for a timeout or a cancellation.
    auto outcome = TranscriptionTimeout::run<Answer>(
        5, [](std::stop_token) { return Answer(std::unexpect, DecoderBusyError{}); }, {}, clock);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), SpeechEngineError(DecoderBusyError{}));
}

TEST_F(TranscriptionTimeoutRun, EndsPromptlyWhenTheCallerStops) {
    Rendezvous operationRunning;
    std::stop_source caller;
    std::atomic<bool> operationStopped{false};
    auto call = std::async(std::launch::async, [&] {
        return TranscriptionTimeout::run<int>(
            60,
            [&](std::stop_token stop) {
                operationRunning.pass();
                operationStopped = stop.stop_requested();
                return 1;
            },
            caller.get_token(), clock);
    });
    operationRunning.waitForArrival();
    // The clock is never advanced in this test, so the 60 s limit cannot be what ends the call.
    // The stop is requested once the operation is running, so it ends a run in progress instead of
    // one that never began.
    caller.request_stop();
    const auto outcome = call.get();
    ASSERT_FALSE(outcome.has_value());
    // A stop by the caller has its own error type, which keeps it apart from a timeout, although
    // the operation sees the same stop request in both cases.
    EXPECT_TRUE(std::holds_alternative<SpeechEngineCancelled>(outcome.error()));
    operationRunning.open();
    EXPECT_TRUE(eventually([&] { return operationStopped.load(); }));
}

TEST_F(TranscriptionTimeoutRun, AnUnusableLimitArmsOneMillisecond) {
    Rendezvous operationRunning;
    std::atomic<bool> operationDone{false};
    auto call = std::async(std::launch::async, [&] {
        return TranscriptionTimeout::run<int>(
            std::nan(""),
            [&](std::stop_token) {
                operationRunning.pass();
                operationDone = true;
                return 1;
            },
            {}, clock);
    });
    operationRunning.waitForArrival();
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    // One millisecond is the whole floor of 0.001 s, so this single step must be enough to end the
    // call. The error below reports the limit that was armed, not the NaN passed in.
    clock->advance(1ms);
    const auto outcome = call.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_DOUBLE_EQ(std::get<TranscriptionTimedOutError>(outcome.error()).seconds, 0.001);
    operationRunning.open();
    EXPECT_TRUE(eventually([&] { return operationDone.load(); }));
}

class TranscriptionExecutionTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // It acts as a whisper engine that answers "heard" unless a test replaces its callbacks; the
    // limits expected below follow from that backend. Its call counters show whether a request
    // reached it at all.
    std::shared_ptr<ScriptedTextEngine> engine = std::make_shared<ScriptedTextEngine>();
};

TEST_F(TranscriptionExecutionTest, DigitalSilenceNeverReachesTheEngineButAnEmptyClipDoes) {
    // 1600 zero samples at 16000 per second last 0.1 s, which is the duration expected in the full
    // result below. That result still names the engine's backend, although the engine was not
    // asked.
    auto silent = std::make_shared<const CapturedAudio>(std::vector<float>(1600, 0.0f), 16000);
    auto text = TranscriptionExecution::complete(silent, engine, TranscriptionTimeoutProfile::singleEngine, {}, clock);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "");
    auto result =
        TranscriptionExecution::completeResult(silent, engine, TranscriptionTimeoutProfile::singleEngine, {}, clock);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (SpeechTranscriptResult{"", whisper, 0.1, std::nullopt, std::nullopt}));
    EXPECT_EQ(engine->transcribeCalls, 0);

    // A clip without samples is not treated as silence: the engine is asked and its answer comes
    // back. A check that merely looks for a non-zero sample would wrongly catch this case too.
    auto empty = std::make_shared<const CapturedAudio>(std::vector<float>{}, 16000);
    text = TranscriptionExecution::complete(empty, engine, TranscriptionTimeoutProfile::singleEngine, {}, clock);
    EXPECT_EQ(text.value_or("?"), "heard");
    EXPECT_EQ(engine->transcribeCalls, 1);
}

TEST_F(TranscriptionExecutionTest, AStoppedCallerFailsBeforeAskingTheEngine) {
    std::stop_source caller;
    // The stop comes before the call, so the request must be turned down without starting any
    // work, and the call count stays at 0.
    caller.request_stop();
    auto text = TranscriptionExecution::complete(std::make_shared<const CapturedAudio>(clipOf(1)), engine,
                                                 TranscriptionTimeoutProfile::singleEngine, caller.get_token(), clock);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().isCancellation());
    EXPECT_EQ(engine->transcribeCalls, 0);
}

TEST_F(TranscriptionExecutionTest, ATimedOutTranscriptionOwnsTheEngineAndTheClipUntilItEnds) {
    Rendezvous transcribing;
    std::atomic<bool> sawClip{false};
    engine->onTranscribe = [&](const CapturedAudio& audio, std::stop_token) {
        transcribing.pass();
        // Runs after the hold, when the caller has already dropped its clip. Reading the length
        // and the last sample shows that the audio is still alive at that point.
        sawClip = audio.samples.size() == 16000 && audio.samples.back() == 0.25f;
        return std::expected<std::string, SpeechEngineError>("late");
    };
    // Weak pointers watch the lifetimes without extending them; a shared pointer kept here would
    // make the expiry checks at the end fail.
    std::weak_ptr<ScriptedTextEngine> weakEngine = engine;
    auto clip = std::make_shared<const CapturedAudio>(clipOf(1));
    std::weak_ptr<const CapturedAudio> weakClip = clip;

    // The exchange empties the fixture's engine member and the move empties the local clip, so the
    // references pass to the call. Once it has returned, the abandoned transcription must be what
    // still holds them.
    auto call = std::async(std::launch::async, [&, engine = std::exchange(engine, nullptr), clip = std::move(clip)] {
        return TranscriptionExecution::complete(clip, engine, TranscriptionTimeoutProfile::singleEngine, {}, clock);
    });
    transcribing.waitForArrival();
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    clock->advance(std::chrono::milliseconds(22'500));  // whisper: 20 s + 2.5 × 1 s
    const auto text = call.get();
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().isTimeout());
    EXPECT_EQ(text.error().description(), "transcription timed out after 22.5s");

    // The caller has let go of everything; the abandoned transcription still holds both.
    EXPECT_FALSE(weakEngine.expired());
    EXPECT_FALSE(weakClip.expired());
    transcribing.open();
    // Both expire once the transcription has ended and released them, which also means that the
    // callback no longer uses the locals it refers to.
    EXPECT_TRUE(eventually([&] { return weakEngine.expired() && weakClip.expired(); }));
    EXPECT_TRUE(sawClip);
}

TEST_F(TranscriptionExecutionTest, PrepareTurnsEveryFailureIntoFalse) {
    EXPECT_TRUE(TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                ModelDownloadProgressReporter::discarding(), {}, clock));
    // Here the engine itself answers that it is not ready; the last part of the test reaches the
    // same false through the time limit. The caller gets no error value to tell the two apart.
    engine->onPrepare = [](std::stop_token) { return false; };
    EXPECT_FALSE(TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                 ModelDownloadProgressReporter::discarding(), {}, clock));

    Rendezvous preparing;
    std::atomic<bool> preparationDone{false};
    engine->onPrepare = [&](std::stop_token) {
        preparing.pass();
        preparationDone = true;
        return true;
    };
    auto call = std::async(std::launch::async, [&] {
        return TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::hyperRace,
                                               ModelDownloadProgressReporter::discarding(), {}, clock);
    });
    preparing.waitForArrival();  // the limit was armed before the preparation began
    // The limit is 120 × 1.25 = 150 s, so 149 s falls just short of it and the next second reaches
    // it.
    clock->advance(std::chrono::seconds(149));
    EXPECT_FALSE(preparationDone);
    clock->advance(std::chrono::seconds(1));  // whisper's 120 s × 1.25
    EXPECT_FALSE(call.get());
    preparing.open();
    EXPECT_TRUE(eventually([&] { return preparationDone.load(); }));
}

// Asking the Hub and a transfer that keeps moving are never cut by the limit (the downloader has
// watches of its own there); what comes after them (loading) gets the whole limit afresh, and a
// load that hangs is still ended by it.
TEST_F(TranscriptionExecutionTest, ThePreparationLimitCountsLoadingOnly) {
    // Only the phase varies between reports, as it decides whether the limit is running.
    const auto report = [](const ModelDownloadProgressReporter& reporter, ModelDownloadProgress::Phase phase) {
        reporter.report(ModelDownloadProgress(phase, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt));
    };
    for (const bool loadHangs : {false, true}) {
        SCOPED_TRACE(loadHangs ? "the load hangs" : "the load ends");
        // Shadows the fixture's engine with a new parakeet one for each round, whose limit in this
        // profile is 90 s, so a stop request from one round cannot carry over into the next.
        auto engine = std::make_shared<test::ScriptedEngine>(parakeet);
        Rendezvous asking;
        Rendezvous transferring;
        Rendezvous loading;
        std::atomic<bool> finished{false};
        engine->onPrepare = [&](const ModelDownloadProgressReporter& reporter) {
            report(reporter, ModelDownloadProgress::Phase::resolving);
            asking.pass();
            // Reported before the next hold, so that the clock is advanced while the transfer
            // phase is the current one. The same holds for the loading report further down.
            report(reporter, ModelDownloadProgress::Phase::downloading);
            transferring.pass();
            report(reporter, ModelDownloadProgress::Phase::downloading);
            report(reporter, ModelDownloadProgress::Phase::loading);
            loading.pass();
            // Looks at the stop request after the hold: a load ended by the limit answers false,
            // one released in time answers true.
            const bool ready = !engine->prepareStop.stop_requested();
            finished = true;  // the last thing it touches here
            return ready;
        };
        std::atomic<int> reports{0};
        std::string failure;
        auto call = std::async(std::launch::async, [&] {
            return TranscriptionExecution::prepare(
                engine, TranscriptionTimeoutProfile::singleEngine,
                ModelDownloadProgressReporter([&](const ModelDownloadProgress&) { ++reports; },
                                              [&](const std::string& reason) { failure = reason; }),
                {}, clock);
        });
        asking.waitForArrival();
        for (int minute = 0; minute < 30; ++minute) clock->advance(60s);  // a Hub slow to answer
        EXPECT_FALSE(engine->prepareStop.stop_requested());
        asking.open();
        transferring.waitForArrival();
        for (int minute = 0; minute < 30; ++minute) clock->advance(60s);  // 20 times the limit of 90 s
        EXPECT_FALSE(engine->prepareStop.stop_requested());
        transferring.open();
        loading.waitForArrival();
        // The limit starts with the loading report, so the hour that has already passed does not
        // count. After 89 s one second remains, and the hanging round uses it up.
        clock->advance(89s);
        EXPECT_FALSE(engine->prepareStop.stop_requested());
        if (loadHangs) {
            clock->advance(1s);
            EXPECT_FALSE(call.get());
            EXPECT_TRUE(engine->prepareStop.stop_requested());
            EXPECT_EQ(failure, "loading the model took longer than 90 s");
            loading.open();
            // The engine's callback refers to locals of this loop round, so the round may not end
            // before the callback has made its last write.
            EXPECT_TRUE(eventually([&] { return finished.load(); }));
        } else {
            loading.open();
            EXPECT_TRUE(call.get());
            EXPECT_EQ(failure, "");
        }
        // Two reports of the transfer, one of the asking phase and one of the loading make 4;
        // watching the phases for the limit must not swallow any of them.
        EXPECT_EQ(reports, 4) << "every report still reaches the caller";
    }
}

TEST_F(TranscriptionExecutionTest, EngineErrorsPassThroughWithTheirDescription) {
    engine->onTranscribe = [](const CapturedAudio&, std::stop_token) {
        return std::expected<std::string, SpeechEngineError>(std::unexpect, DecoderBusyError{});
    };
    auto text = TranscriptionExecution::complete(std::make_shared<const CapturedAudio>(clipOf(1)), engine,
                                                 TranscriptionTimeoutProfile::singleEngine, {}, clock);
    ASSERT_FALSE(text.has_value());
    EXPECT_FALSE(text.error().isTimeout());
    // The engine's own wording reaches the caller, and isTimeout() stays false, so a busy decoder
    // is not reported as slow.
    EXPECT_EQ(text.error().description(), "The speech engine is still finishing its previous operation. Try again shortly.");
}

}  // namespace
using namespace dictation_TranscriptionTimeoutTests;
}  // namespace quorlane
