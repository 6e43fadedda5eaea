#include <gtest/gtest.h>

#include <future>

#include "base/Json.hpp"
#include "dictation/FakeSpeechEngine.hpp"
#include "dictation/ManagedTranscriber.hpp"
#include "dictation/ScriptedTextEngine.hpp"
#include "speech/SpeechBenchmarkRunner.hpp"
#include "support/ManualClock.hpp"
#include "transcript/TranscriptHygiene.hpp"
#include "transcript/TranscriptTransformPipeline.hpp"

namespace quorlane {
namespace speech_SpeechBenchmarkRunnerTests {

using namespace std::chrono_literals;
using enum SpeechToTextBackend;
using test::ScriptedTextEngine;

class SpeechBenchmarkRunnerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SpeechBenchmarkRunner::Environment environment{clock, clock};
    SpeechToTextConfiguration configuration;
    std::vector<std::shared_ptr<ScriptedTextEngine>> made;
    std::function<void(ScriptedTextEngine&)> script = [](ScriptedTextEngine&) {};
    std::optional<SpeechToTextBackend> substitute;

    STTFactory::Factory factory = [this](SpeechToTextBackend backend, const APIEndpointConfig&,
                                         const std::optional<std::string>&) -> std::shared_ptr<Transcribing> {
        auto engine = std::make_shared<ScriptedTextEngine>(substitute.value_or(backend));
        script(*engine);
        made.push_back(engine);
        return engine;
    };

    std::vector<SpeechBenchmarkCase> cases{
        {"greeting", CapturedAudio(std::vector<float>(16000, 0.1f), 16000), "hello there"},
        {"numbers", CapturedAudio(std::vector<float>(8000, 0.1f), 16000), "one two three"},
    };
};

TEST_F(SpeechBenchmarkRunnerTest, RunsEveryCaseOfEveryBackendWithClampedCounts) {
    struct Row {
        int runs;
        int warmups;
        int perCase;
        int warm;
    };
    for (const auto& row : {Row{0, -3, 1, 0}, Row{2, 1, 3, 1}, Row{500, 20, 110, 10}}) {
        made.clear();
        const auto records = SpeechBenchmarkRunner::run(cases, {whisper, whisper}, configuration, factory, row.runs,
                                                        row.warmups, {}, environment);
        ASSERT_EQ(records.size(), static_cast<std::size_t>(2 * 2 * row.perCase));
        EXPECT_EQ(made.size(), 2u);  // a repeated backend gets its own engine
        for (const auto& engine : made) {
            EXPECT_EQ(engine->prepareCalls, 1);
            EXPECT_EQ(engine->unloadCalls, 1);
        }
        // Grouped by backend, then case, then run; only the first W are warm-ups.
        EXPECT_EQ(records[0].fixture, "greeting");
        EXPECT_EQ(records[static_cast<std::size_t>(row.perCase)].fixture, "numbers");
        EXPECT_EQ(records[static_cast<std::size_t>(row.perCase - 1)].run, row.perCase - 1);
        int warm = 0;
        for (int i = 0; i < row.perCase; ++i) warm += records[static_cast<std::size_t>(i)].warmup ? 1 : 0;
        EXPECT_EQ(warm, row.warm);
    }
}

TEST_F(SpeechBenchmarkRunnerTest, ScoresRawAndProcessedTextsAndRecordsTheEnginesOwnBackend) {
    script = [](ScriptedTextEngine& engine) {
        engine.onTranscribe = [](const CapturedAudio&, std::stop_token) {
            return std::expected<std::string, SpeechEngineError>("  hello  their ");
        };
    };
    substitute = appleSpeechAnalyzer;  // the factory gave another engine than asked for
    const auto records = SpeechBenchmarkRunner::run({cases[0]}, {remoteAPI}, configuration, factory, 1, 0, {}, environment);
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.backend, "appleSpeechAnalyzer");
    EXPECT_EQ(record.rawHypothesis, "  hello  their ");
    const auto expected = TranscriptTransformPipeline(configuration.transforms)
                              .apply(*TranscriptHygiene::sanitized("  hello  their ", TranscriptHygiene::StockPhrases::keep));
    EXPECT_EQ(record.processedHypothesis, expected);
    EXPECT_EQ(record.rawWER, (SpeechErrorScore{2, 1, 0, 0, false}));
    EXPECT_EQ(record.audioSeconds, 1.0);
    EXPECT_EQ(record.error, std::nullopt);
    EXPECT_TRUE(record.processedCER.has_value());
}

TEST_F(SpeechBenchmarkRunnerTest, ASilentClipNeverReachesTheEngineAndLosesEveryReferenceWord) {
    const std::vector<SpeechBenchmarkCase> silent{{"quiet", CapturedAudio(std::vector<float>(1600, 0.0f), 16000), "a b"}};
    const auto records = SpeechBenchmarkRunner::run(silent, {parakeet}, configuration, factory, 1, 0, {}, environment);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(made[0]->transcribeCalls, 0);
    EXPECT_EQ(records[0].rawHypothesis, "");
    EXPECT_EQ(records[0].processedHypothesis, "");
    EXPECT_EQ(records[0].processedWER, (SpeechErrorScore{2, 0, 2, 0, true}));
}

TEST_F(SpeechBenchmarkRunnerTest, AnEngineThatCannotPrepareStillGetsARecordForEveryRun) {
    script = [](ScriptedTextEngine& engine) { engine.onPrepare = [](std::stop_token) { return false; }; };
    const auto records = SpeechBenchmarkRunner::run(cases, {whisper}, configuration, factory, 2, 0, {}, environment);
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) {
        EXPECT_EQ(record.error, "Engine preparation failed or timed out.");
        EXPECT_EQ(record.rawHypothesis, std::nullopt);
        EXPECT_EQ(record.rawWER, std::nullopt);
    }
    EXPECT_EQ(made[0]->transcribeCalls, 0);
    EXPECT_EQ(made[0]->unloadCalls, 1);
}

TEST_F(SpeechBenchmarkRunnerTest, NoBackendsMakeNoEngineAndNoCasesStillPrepareAndUnload) {
    EXPECT_TRUE(SpeechBenchmarkRunner::run(cases, {}, configuration, factory, 1, 0, {}, environment).empty());
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(SpeechBenchmarkRunner::run({}, {whisper}, configuration, factory, 1, 0, {}, environment).empty());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->prepareCalls, 1);
    EXPECT_EQ(made[0]->unloadCalls, 1);
}

TEST_F(SpeechBenchmarkRunnerTest, ATimedOutRunIsRecordedAndTheNextFindsTheManagedEngineBusy) {
    test::Rendezvous stuck;
    std::shared_ptr<ScriptedTextEngine> inner;
    const STTFactory::Factory managed = [&](SpeechToTextBackend backend, const APIEndpointConfig&,
                                            const std::optional<std::string>&) -> std::shared_ptr<Transcribing> {
        inner = std::make_shared<ScriptedTextEngine>(backend);
        inner->onTranscribe = [&](const CapturedAudio&, std::stop_token) {
            stuck.pass();
            return std::expected<std::string, SpeechEngineError>("late");
        };
        return ManagedTranscriber::create(inner, std::make_shared<SpeechModelResourceRegistry>());
    };
    auto call = std::async(std::launch::async, [&] {
        return SpeechBenchmarkRunner::run({cases[0]}, {whisper}, configuration, managed, 2, 0, {}, environment);
    });
    stuck.waitForArrival();
    ASSERT_TRUE(test::eventually([&] { return clock->pendingCount() == 1; }));
    clock->advance(22500ms);  // whisper: 20 s + 2.5 × 1 s
    const auto records = call.get();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].error, "transcription timed out after 22.5s");
    EXPECT_DOUBLE_EQ(records[0].finalSeconds, 22.5);
    EXPECT_EQ(records[1].error, "The speech engine is still finishing its previous operation. Try again shortly.");
    EXPECT_EQ(inner->unloadCalls, 0);  // deferred while the abandoned transcription runs
    stuck.open();
    EXPECT_TRUE(test::eventually([&] { return inner->unloadCalls == 1; }));
}

TEST_F(SpeechBenchmarkRunnerTest, AStopRequestEndsTheBenchmarkWithTheRecordsSoFar) {
    std::stop_source stop;
    script = [&](ScriptedTextEngine& engine) {
        engine.onTranscribe = [&](const CapturedAudio&, std::stop_token) {
            stop.request_stop();
            return std::expected<std::string, SpeechEngineError>("hello there");
        };
    };
    const auto records =
        SpeechBenchmarkRunner::run(cases, {whisper, parakeet}, configuration, factory, 3, 0, stop.get_token(), environment);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->unloadCalls, 1);
}

TEST(SpeechBenchmarkRunTest, WritesOnlyPresentValuesAndRequiresTheSevenFixedKeys) {
    SpeechBenchmarkRun record{"f", "whisper", 2, false, 1.5, 0.25, 3, "a", "a", SpeechErrorScore{1, 0, 0, 0, false},
                              SpeechErrorScore{1, 0, 0, 0, false}, SpeechErrorScore{1, 0, 0, 0, false}, std::nullopt};
    const auto json = record.toJson();
    EXPECT_FALSE(json.contains("error"));
    EXPECT_EQ(dumpJson(json["finalSeconds"]), "3");
    EXPECT_EQ(SpeechBenchmarkRun::fromJson(json), record);
    SpeechBenchmarkRun failed{"f", "whisper", 0, true, 1, 0, 0, {}, {}, {}, {}, {}, "boom"};
    EXPECT_FALSE(failed.toJson().contains("rawHypothesis"));
    EXPECT_EQ(SpeechBenchmarkRun::fromJson(failed.toJson()), failed);
    auto missing = json;
    missing.erase("warmup");
    EXPECT_FALSE(SpeechBenchmarkRun::fromJson(missing).has_value());
}

}  // namespace
using namespace speech_SpeechBenchmarkRunnerTests;
}  // namespace quorlane
