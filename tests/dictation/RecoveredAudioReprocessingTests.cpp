/*
 * Checks how a recovered clip is transcribed again: engines are built from the recorded settings,
 * prepared and run on the clip, and the usable texts come back as candidates along with failure
 * reasons. The engines are scripted, so a test decides when a download stalls, fails or ends. Two
 * tests run the work on another thread and steer it through promises, atomics and stop tokens.
 * There the order matters: the engine must have reached a known point before the clock is moved or
 * the stop is sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/TaskGroup.hpp"
#include "dictation/RecoveredAudioReprocessing.hpp"
#include "dictation/ScriptedTextEngine.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace dictation_RecoveredAudioReprocessingTests {

using Backend = SpeechToTextBackend;

// One second at 16 kHz of a square wave with 40 samples to the period, which makes 400 Hz at an
// amplitude of 0.2, so the clip is not silence.
std::shared_ptr<const CapturedAudio> spokenClip() {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 40 < 20) ? 0.2F : -0.2F;
    return std::make_shared<const CapturedAudio>(std::move(samples), 16000.0);
}

TEST(RecoveredAudioReprocessingTests, EnginesFollowTheRecordedSettings) {
    // The factory notes what it was asked for, so the checks see backend, address and order of
    // creation, not just the number of engines.
    std::vector<std::pair<Backend, std::string>> made;
    const RecoveredAudioReprocessing::EngineFactory factory = [&](Backend backend, const APIEndpointConfig& api,
                                                                  const std::optional<std::string>&) {
        made.emplace_back(backend, api.baseURL);
        return std::make_shared<test::ScriptedTextEngine>(backend);
    };
    SpeechToTextConfiguration single;
    single.hyperMode = false;
    single.backend = Backend::remoteAPI;
    single.api.baseURL = "https://api.example.com/v1";
    // Outside hyper mode the configured backend alone is built, with the recorded address handed
    // through.
    EXPECT_EQ(RecoveredAudioReprocessing::engines(single, factory, [](Backend) { return true; }).size(), 1u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], std::make_pair(Backend::remoteAPI, std::string("https://api.example.com/v1")));

    // The log is shared by both halves, so the first entry has to go before the second count.
    made.clear();
    SpeechToTextConfiguration hyper;
    hyper.hyperMode = true;
    // The predicate accepts whisper only, yet appleSpeechAnalyzer is built too, and first. The
    // other backends it turns down are not created.
    const auto engines = RecoveredAudioReprocessing::engines(hyper, factory,
                                                             [](Backend backend) { return backend == Backend::whisper; });
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].first, Backend::appleSpeechAnalyzer);
    EXPECT_EQ(made[1].first, Backend::whisper);
    EXPECT_EQ(made[1].second, "");
    EXPECT_EQ(RecoveredAudioReprocessing::preparationLimit(Backend::whisper), 150);
}

TEST(RecoveredAudioReprocessingTests, OnlyUsableTextsBecomeCandidates) {
    auto good = std::make_shared<test::ScriptedTextEngine>(Backend::appleSpeechAnalyzer);
    good->onTranscribe = [](const CapturedAudio&, std::stop_token) { return std::string("the meeting is at three"); };
    auto unprepared = std::make_shared<test::ScriptedTextEngine>(Backend::whisper);
    // A preparation that returns false takes the engine out before transcription, which the zero
    // call count below confirms.
    unprepared->onPrepare = [](std::stop_token) { return false; };
    auto silent = std::make_shared<test::ScriptedTextEngine>(Backend::parakeet);
    // This engine succeeds, but its text is only a marker for blank audio, so it must not become a
    // candidate.
    silent->onTranscribe = [](const CapturedAudio&, std::stop_token) { return std::string("[BLANK_AUDIO]"); };
    const std::vector<std::shared_ptr<Transcribing>> engines{good, unprepared, silent};
    // One usable engine is enough: the other two neither fail the call nor leave empty entries
    // behind.
    const auto candidates = RecoveredAudioReprocessing::candidates(engines, spokenClip(), false).candidates;
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].backend, Backend::appleSpeechAnalyzer);
    EXPECT_EQ(candidates[0].text, "the meeting is at three");
    EXPECT_EQ(unprepared->transcribeCalls, 0);

    TranscriptGroup group;
    group.backends = {Backend::appleSpeechAnalyzer};
    // The comparison is between the engines and the backends already in the groups, in engine
    // order. What the run above produced plays no part, so the engine that could not be prepared
    // still counts as missing.
    EXPECT_EQ(RecoveredAudioReprocessing::missingBackends(engines, {group}),
              (std::vector<Backend>{Backend::whisper, Backend::parakeet}));
}

// The model is reached as a take reaches it: a download that outlasts the preparation limit is
// waited for (the limit counts loading only), its progress and its end are told per engine, and a
// failure's reason comes back for the notice.
TEST(RecoveredAudioReprocessingTests, ADownloadPastTheLimitIsWaitedForAndEveryStatusIsTold) {
    using namespace std::chrono_literals;
    // Only phase and fraction matter here, so the remaining optional fields stay unset.
    const auto progress = [](ModelDownloadProgress::Phase phase, double fraction) {
        return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the download fails" : "the download ends");
        auto clock = std::make_shared<ManualClock>();
        auto engine = std::make_shared<test::ScriptedTextEngine>(Backend::whisper);
        engine->onTranscribe = [](const CapturedAudio&, std::stop_token) { return std::string("fetched and heard"); };
        // A two-way handshake: the first promise tells the test that the transfer has begun, the
        // second holds the script there until the clock has been moved.
        std::promise<void> transferring, resume;
        const std::shared_future<void> resumed = resume.get_future().share();
        engine->onPrepareReporting = [&](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            reporter.report(progress(ModelDownloadProgress::Phase::resolving, 0));
            reporter.report(progress(ModelDownloadProgress::Phase::downloading, 0.25));
            transferring.set_value();
            // Bounded in real time, so a test that gives up early does not leave this thread
            // waiting for good.
            resumed.wait_for(20s);
            if (fails) {
                reporter.reportFailure("the connection was cut \u2014 try again");
                return false;
            }
            reporter.report(progress(ModelDownloadProgress::Phase::downloading, 1));
            reporter.report(progress(ModelDownloadProgress::Phase::loading, 0));
            // A stop requested during the transfer would make the preparation fail here, so the
            // success case also shows that the limit did not cut in.
            return !stop.stop_requested();
        };
        std::mutex mutex;
        std::vector<std::pair<Backend, ModelStatus>> statuses;
        RecoveredAudioReprocessing::ModelReach reach;
        reach.onModelStatus = [&](Backend backend, ModelStatus status) {
            // The callback can run on another thread than the checks, so both sides take this
            // mutex.
            std::lock_guard lock(mutex);
            statuses.emplace_back(backend, status);
        };
        // The same manual clock serves as time source and scheduler. Time read and timers due
        // therefore move together, and only when the test advances them.
        reach.clock = clock;
        reach.scheduler = clock;
        reach.preparationLimitSeconds = 2;
        // The call blocks until the engine is done, and the engine waits for this thread to move
        // the clock, so running it here would stall.
        auto gathered = std::async(std::launch::async, [&] {
            return RecoveredAudioReprocessing::candidates({engine}, spokenClip(), false, {}, reach);
        });
        // The clock may move only once the transfer is reported. Seconds added earlier could fall
        // into a phase that counts against the limit.
        ASSERT_EQ(transferring.get_future().wait_for(20s), std::future_status::ready);
        for (int i = 0; i < 60; ++i) clock->advance(1s);  // thirty times the limit while bytes arrive
        resume.set_value();
        // Getting the result waits for the call to finish, so the list of statuses is read once
        // the work is over.
        const auto result = gathered.get();
        std::lock_guard lock(mutex);
        ASSERT_FALSE(statuses.empty());
        // The resolving report came first but is not told as a status: the first one seen is the
        // download at a quarter.
        EXPECT_EQ(statuses.front(), std::make_pair(Backend::whisper, ModelStatus::downloading(0.25)));
        if (fails) {
            EXPECT_TRUE(result.candidates.empty());
            EXPECT_EQ(result.failureReasons, std::vector<std::string>{"the connection was cut \u2014 try again"});
            // The reason arrives twice, as the engine's last status and in the result, so a row
            // and a notice can show the same words.
            EXPECT_EQ(statuses.back().second, ModelStatus::failed("the connection was cut \u2014 try again"));
            continue;
        }
        ASSERT_EQ(result.candidates.size(), 1u);
        EXPECT_EQ(result.candidates[0].text, "fetched and heard");
        EXPECT_TRUE(result.failureReasons.empty());
        EXPECT_EQ(statuses.back().second, ModelStatus::ready()) << "the row is cleared once the model is there";
    }
}

// Run by a task of its owner (the recovery bridge), the engines' transcriptions are the owner's
// work too: its stop reaches them and returns once they have ended.
TEST(RecoveredAudioReprocessingTests, TheOwnersStopEndsTheTranscriptionsAndWaitsForThem) {
    using namespace std::chrono_literals;
    auto slow = std::make_shared<test::ScriptedTextEngine>(Backend::whisper);
    // Written on the engine's thread and read on this one, hence atomic.
    std::atomic<bool> started{false}, sawStop{false}, ended{false};
    slow->onTranscribe = [&](const CapturedAudio&, std::stop_token stop) {
        started = true;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is never true, so the wait ends through a stop request or after 20 s. The
        // flag set next tells which of the two it was.
        wake.wait_for(lock, stop, 20s, [] { return false; });
        sawStop = stop.stop_requested();
        std::this_thread::sleep_for(50ms);  // still busy a little after the request
        // Set only after the extra delay, so a stop that returned without waiting would find it
        // still false.
        ended = true;
        return std::string("too late");
    };
    TaskGroup owner("dictation recovery");
    std::promise<std::size_t> found;
    // The owner's token is passed on as the last argument, which is the link by which its stop can
    // reach the engine.
    owner.postBlocking([&](std::stop_token stop) {
        found.set_value(RecoveredAudioReprocessing::candidates({slow}, spokenClip(), false, stop).candidates.size());
    });
    // Polls for up to roughly 20 s. If the stop came before the transcription had begun, the flags
    // would prove nothing about a running one.
    for (int i = 0; i < 20'000 && !started; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started.load());
    // Five seconds is far less than the engine's own 20 s wait, so this cannot succeed by the
    // script simply running out.
    EXPECT_TRUE(owner.stop(5s));
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(ended.load());
    // The engine does return a text, but one that arrives after the stop is not kept as a
    // candidate.
    EXPECT_EQ(found.get_future().get(), 0u);
}

}  // namespace dictation_RecoveredAudioReprocessingTests
using namespace dictation_RecoveredAudioReprocessingTests;
}  // namespace quorlane
