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

namespace quorlane {
namespace dictation_RecoveredAudioReprocessingTests {

using Backend = SpeechToTextBackend;

std::shared_ptr<const CapturedAudio> spokenClip() {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 40 < 20) ? 0.2F : -0.2F;
    return std::make_shared<const CapturedAudio>(std::move(samples), 16000.0);
}

TEST(RecoveredAudioReprocessingTests, EnginesFollowTheRecordedSettings) {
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
    EXPECT_EQ(RecoveredAudioReprocessing::engines(single, factory, [](Backend) { return true; }).size(), 1u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], std::make_pair(Backend::remoteAPI, std::string("https://api.example.com/v1")));

    made.clear();
    SpeechToTextConfiguration hyper;
    hyper.hyperMode = true;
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
    unprepared->onPrepare = [](std::stop_token) { return false; };
    auto silent = std::make_shared<test::ScriptedTextEngine>(Backend::parakeet);
    silent->onTranscribe = [](const CapturedAudio&, std::stop_token) { return std::string("[BLANK_AUDIO]"); };
    const std::vector<std::shared_ptr<Transcribing>> engines{good, unprepared, silent};
    const auto candidates = RecoveredAudioReprocessing::candidates(engines, spokenClip(), false);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].backend, Backend::appleSpeechAnalyzer);
    EXPECT_EQ(candidates[0].text, "the meeting is at three");
    EXPECT_EQ(unprepared->transcribeCalls, 0);

    TranscriptGroup group;
    group.backends = {Backend::appleSpeechAnalyzer};
    EXPECT_EQ(RecoveredAudioReprocessing::missingBackends(engines, {group}),
              (std::vector<Backend>{Backend::whisper, Backend::parakeet}));
}

// Run by a task of its owner (the recovery bridge), the engines' transcriptions are the owner's
// work too: its stop reaches them and returns once they have ended.
TEST(RecoveredAudioReprocessingTests, TheOwnersStopEndsTheTranscriptionsAndWaitsForThem) {
    using namespace std::chrono_literals;
    auto slow = std::make_shared<test::ScriptedTextEngine>(Backend::whisper);
    std::atomic<bool> started{false}, sawStop{false}, ended{false};
    slow->onTranscribe = [&](const CapturedAudio&, std::stop_token stop) {
        started = true;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, 20s, [] { return false; });
        sawStop = stop.stop_requested();
        std::this_thread::sleep_for(50ms);  // still busy a little after the request
        ended = true;
        return std::string("too late");
    };
    TaskGroup owner("dictation recovery");
    std::promise<std::size_t> found;
    owner.postBlocking([&](std::stop_token stop) {
        found.set_value(RecoveredAudioReprocessing::candidates({slow}, spokenClip(), false, stop).size());
    });
    for (int i = 0; i < 20'000 && !started; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started.load());
    EXPECT_TRUE(owner.stop(5s));
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(found.get_future().get(), 0u);
}

}  // namespace dictation_RecoveredAudioReprocessingTests
using namespace dictation_RecoveredAudioReprocessingTests;
}  // namespace quorlane
