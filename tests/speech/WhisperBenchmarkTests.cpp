/*
 * Checks the Whisper benchmark from its list of variants to the lines it emits. The first tests
 * take hand-made results through the derived times, JSON, the fixed-width table and CSV, with no
 * run behind them. The fixture tests then run whole requests against a scripted runtime and a
 * manual clock: the runtime's callbacks move the clock, so measured times are exact numbers, and
 * what was emitted is compared with the returned results. Results are looked up by their place in
 * the variant list, so the order of that list matters throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "ScriptedRuntimes.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/WhisperBenchmark.hpp"
#include "support/ManualClock.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_WhisperBenchmarkTests {

using namespace std::chrono_literals;
namespace WB = WhisperBenchmark;

// A filled-in result whose runs and audio length the caller picks. The load time has more than
// three decimals so that the formatting tests see it rounded (1.23456 becomes 1.235), and the
// compute label is longer than its table column.
WB::Result result(std::vector<double> runs, double audio = 10) {
    WB::Result r;
    r.variant = "production-ane";
    r.compute = "mel:cpu+gpu enc:cpu+ane dec:cpu+ane";
    r.decoding = "production";
    r.loadSeconds = 1.23456;
    r.warmupSeconds = {0.5, 0.75};
    r.runSeconds = std::move(runs);
    r.audioSeconds = audio;
    r.windows = 2;
    r.fallbacks = 1;
    r.transcript = "hello world";
    return r;
}

// The two flags add to the list independently: 6 variants without them, 4 more for the first, 1
// more for the second, so 11 with both. The run tests below rely on the same positions, for
// example index 3 for the variant that computes on all units.
TEST(WhisperBenchmarkTest, VariantsOfTheMatrix) {
    EXPECT_EQ(WB::benchmarkVariants(false, false).size(), 6u);
    EXPECT_EQ(WB::benchmarkVariants(true, false).size(), 10u);
    EXPECT_EQ(WB::benchmarkVariants(false, true).size(), 7u);
    const auto all = WB::benchmarkVariants(true, true);
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all.front().name, "library-default");
    EXPECT_EQ(all.front().compute, std::nullopt);
    EXPECT_EQ(all.back().name, "production-cpu");
    EXPECT_EQ(all.back().compute->label, "mel:cpu enc:cpu dec:cpu");
    EXPECT_EQ(all[1].compute->label, "mel:cpu+gpu enc:cpu+ane dec:cpu+ane");
    EXPECT_TRUE(all[9].prewarm);
    EXPECT_EQ(all[3].compute->label.size(), 23u);  // production-all fits the table's column

    // Detecting the language has to drop the "en" that is passed in, otherwise the decoder would
    // be told the answer it is meant to find.
    const auto detect = WB::decodingOptions(WB::DecodeProfile::languageDetect, "en", 224);
    EXPECT_EQ(detect->language, std::nullopt);
    EXPECT_TRUE(detect->detectLanguage);
    EXPECT_FALSE(detect->usePrefillPrompt);
    EXPECT_FALSE(WB::decodingOptions(WB::DecodeProfile::timestamps, "en", 224)->withoutTimestamps);
    EXPECT_EQ(WB::decodingOptions(WB::DecodeProfile::whisperVAD, "en", 224)->chunkingStrategy,
              WhisperDecodingOptions::ChunkingStrategy::voiceActivity);
    // No options at all, rather than options filled with defaults: the runtime is then left to its
    // own.
    EXPECT_EQ(WB::decodingOptions(WB::DecodeProfile::libraryDefault, "en", 224), std::nullopt);
}

// The runs are given unsorted on purpose. {3, 1, 2} has the median 2, and over 10 s of audio that
// is a real-time factor of 0.2; an even count takes the mean of the middle two, so {4, 1, 2, 3}
// gives 2.5. Without runs, or with audio of zero length, the value is absent instead of a division
// by zero.
TEST(WhisperBenchmarkTest, DerivedTimesTakeTheMedianAndTheAudioLength) {
    const auto odd = result({3, 1, 2});
    EXPECT_EQ(odd.bestSeconds(), 1.0);
    EXPECT_EQ(odd.medianSeconds(), 2.0);
    EXPECT_EQ(odd.realTimeFactor(), 0.2);
    EXPECT_EQ(result({4, 1, 2, 3}).medianSeconds(), 2.5);
    EXPECT_EQ(result({}).medianSeconds(), std::nullopt);
    EXPECT_EQ(result({1}, 0).realTimeFactor(), std::nullopt);
}

// The expected keys are not in alphabetical order, so toJson has to return an ordered JSON type;
// plain nlohmann::json sorts its keys. An empty list of ignored options is left out just as an
// absent error is.
TEST(WhisperBenchmarkTest, JsonKeepsFieldOrderAndLeavesOutAnAbsentError) {
    const auto r = result({1.5});
    const auto json = r.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"variant", "compute", "decoding", "loadSeconds", "warmupSeconds", "runSeconds",
                                              "audioSeconds", "windows", "fallbacks", "transcript"}));
    // Parsing the text into the sorting type loses the field order, which does no harm because the
    // fields are read back by name.
    EXPECT_EQ(WB::Result::fromJson(nlohmann::json::parse(json.dump())), r);
    auto withError = r;
    withError.error = "boom";
    withError.unhonoured = {"withoutTimestamps=false"};
    EXPECT_EQ(WB::Result::fromJson(nlohmann::json::parse(withError.toJson().dump())), withError);
    // Unlike the error, the windows field is required: without it there is no result, not one with
    // a zero.
    auto missing = nlohmann::json::parse(json.dump());
    missing.erase("windows");
    EXPECT_FALSE(WB::Result::fromJson(missing).has_value());
}

TEST(WhisperBenchmarkTest, TableRowsHaveFixedWidthCellsAndCutTexts) {
    EXPECT_EQ(WB::columnHeader(false),
              "variant                      compute                 decode         load    warm    best    median  "
              "rtf    win   fb   text");
    // Three runs give best 1.000, median 2.000 and 2 / 10 = 0.20. The windows stay 2.00, as they
    // are not divided by the number of runs.
    auto r = result({1, 2, 3});
    r.transcript = std::string(200, 'x') + "\nmore";
    const auto row = WB::format(r, false);
    const std::string cells =
        "production-ane               mel:cpu+gpu enc:cpu+ane production     1.235   0.750   1.000   2.000   0.20  "
        " 2.00  1.00 ";
    // The 35 characters of the compute label are cut to the column's 23, which drops the decoder's
    // part.
    EXPECT_EQ(row.substr(0, cells.size()), cells);
    // The last 81 characters are the separating space and 80 of the transcript, so the line break
    // and "more" never reach the row and it stays on one line.
    EXPECT_EQ(row.substr(row.size() - 81), " " + std::string(80, 'x'));

    // With an error the measured columns show dashes, even the warm-up that the result does hold,
    // while the load time is still printed. The error takes the transcript's place.
    auto failed = result({});
    failed.error = "model not found";
    failed.unhonoured = {"withoutTimestamps=false"};  // nothing was measured that it would qualify
    EXPECT_EQ(WB::format(failed, false),
              "production-ane               mel:cpu+gpu enc:cpu+ane production     1.235   -       -       -       -   "
              "   -     -    ERROR: model not found");
}

TEST(WhisperBenchmarkTest, CsvQuotesWhatNeedsItAndCutsTheTranscript) {
    EXPECT_EQ(WB::columnHeader(true),
              "variant,compute,decode,load_s,warmup_s,best_s,median_s,rtf,audio_s,windows,fallbacks,error,transcript,"
              "not_honoured");
    // The comma and the quotes make the field quoted, with inner quotes doubled; the line break
    // becomes a space so that a result remains one line. The compute label is written in full
    // here, unlike in the table.
    auto r = result({2});
    r.transcript = "say \"hi\", then\nleave";
    EXPECT_EQ(WB::format(r, true),
              "production-ane,mel:cpu+gpu enc:cpu+ane dec:cpu+ane,production,1.235,0.750,2.000,2.000,0.20,10.000,2.00,"
              "1.00,,\"say \"\"hi\"\", then leave\",");
    // The CSV keeps 120 characters where the table keeps 80. The closing comma belongs to the
    // empty last column.
    r.transcript = std::string(200, 'y');
    const auto row = WB::format(r, true);
    EXPECT_TRUE(row.ends_with("," + std::string(120, 'y') + ",")) << row;

    // Values that need runs (warm-up, best, median, factor) are empty when there are none, but
    // load time, audio length and the counts are plain numbers and print as zero.
    WB::Result failed;
    failed.variant = "library-default";
    failed.compute = "library";
    failed.decoding = "library";
    failed.error = "missing benchmark audio";
    EXPECT_EQ(WB::format(failed, true),
              "library-default,library,library,0.000,,,,,0.000,0.00,0.00,missing benchmark audio,,");
    // Options the runtime ignores come last, after every column readers of older files know.
    failed.unhonoured = {"withoutTimestamps=false", "wordTimestamps=true"};
    EXPECT_EQ(WB::format(failed, true),
              "library-default,library,library,0.000,,,,,0.000,0.00,0.00,missing benchmark audio,,"
              "withoutTimestamps=false wordTimestamps=true");
}

// Members are initialised in the order they are declared, so the environment must stay below the
// folder, clock and runtime it is built from.
class WhisperBenchmarkRunTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::ScriptedWhisperRuntime> runtime = std::make_shared<test::ScriptedWhisperRuntime>();
    WB::Environment environment{runtime, dir.path(), clock};
    std::vector<std::string> lines;
    std::function<void(const std::string&)> emit = [this](const std::string& line) { lines.push_back(line); };
};

TEST_F(WhisperBenchmarkRunTest, EmitsTheHeaderThenOneRowPerVariantInOrder) {
    // Warm-ups and measured runs both pass through here, and each moves the clock by half a
    // second, which is why every time below is exactly 0.5.
    runtime->onTranscribe = [&] {
        clock->advance(500ms);
        return std::vector<WhisperTranscriptionResult>{{" hi ", {3, 1, 4.0}}, {"there", {2, 0, 8.0}}};
    };
    const WB::Request request(std::vector<float>(16000, 0.1f), "greeting", "base", std::nullopt, 2, 1, false, false,
                              false, std::nullopt);
    const auto results = WB::run(request, emit, environment);
    ASSERT_EQ(results.size(), 6u);
    // Four heading lines come before the six rows.
    ASSERT_EQ(lines.size(), 4u + 6u);
    EXPECT_EQ(lines[0], "[sttbench] Whisper matrix: model=base language=default runs=2 warmups=1 variants=6");
    EXPECT_EQ(lines[1], "[sttbench] audio=greeting");
    EXPECT_EQ(lines[2], "[sttbench] device=Test CPU");
    EXPECT_EQ(lines[3], WB::columnHeader(false));
    const auto& first = results[0];
    EXPECT_EQ(first.compute, "library");
    EXPECT_EQ(first.warmupSeconds, std::vector<double>{0.5});
    EXPECT_EQ(first.runSeconds, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(first.audioSeconds, 8.0);  // the longest input length the timings report
    // 3 + 2 windows from the two results of one transcription; the second run does not double them
    // to 10.
    EXPECT_EQ(first.windows, 5);
    // The pieces are joined with a space before the ends are trimmed, so the blank after "hi"
    // survives as a double space.
    EXPECT_EQ(first.transcript, "hi  there");
    EXPECT_EQ(runtime->unloads, 6);
    EXPECT_EQ(runtime->configurations[0].computeOptions, std::nullopt);
    EXPECT_TRUE(runtime->configurations[0].download);
    EXPECT_EQ(runtime->optionsSeen[0], std::nullopt);  // the library's own defaults
}

TEST_F(WhisperBenchmarkRunTest, AKnownDurationWinsAndFailuresBecomeErrorRows) {
    int transcriptions = 0;
    // Fails the one variant that computes on all units. The library's default has no compute
    // options, so they are tested before they are read.
    runtime->onMakePipeline = [](const WhisperPipelineConfiguration& configuration) {
        if (configuration.computeOptions && configuration.computeOptions->melCompute == WhisperComputeUnits::all)
            return std::expected<void, SpeechEngineError>(std::unexpect, SpeechEngineFailure{"rt", 1, "cannot load"});
        return std::expected<void, SpeechEngineError>();
    };
    runtime->onTranscribe = [&] {
        clock->advance(3s);
        ++transcriptions;
        return std::vector<WhisperTranscriptionResult>{{"ok", {1, 0, 99}}};
    };
    const WB::Request request("/clips/a.wav", "base", "en-US", 1, 0, false, false, true, 30.0);
    const auto results = WB::run(request, emit, environment);
    EXPECT_EQ(lines[0], "[sttbench] Whisper matrix: model=base language=en runs=1 warmups=0 variants=6");
    EXPECT_EQ(lines[1], "[sttbench] audio=/clips/a.wav");
    // The 30 s given with the request win over the 99 s the timings report, and 3 s of work over
    // 30 s gives the factor 0.1.
    EXPECT_EQ(results[1].audioSeconds, 30.0);
    EXPECT_EQ(results[1].realTimeFactor(), 0.1);
    EXPECT_EQ(runtime->filesSeen.at(0), "/clips/a.wav");
    // A variant that cannot load becomes a row with the reason and does not stop the ones after
    // it.
    EXPECT_EQ(results[3].error, "cannot load");
    EXPECT_EQ(results[3].audioSeconds, 30.0);
    EXPECT_TRUE(results[3].runSeconds.empty());
    // Six variants with one run and no warm-up, less the one that did not load.
    EXPECT_EQ(transcriptions, 5);
}

TEST_F(WhisperBenchmarkRunTest, ARequestWithoutAudioFailsEveryVariantThatLoads) {
    // Counts out of range are raised to the least that makes sense: -2 runs become 1, -1 warm-ups
    // become 0. The path is then cleared by hand to leave the request with nothing to transcribe.
    WB::Request request("unused", "base", std::nullopt, -2, -1, false, false, false, std::nullopt);
    EXPECT_EQ(request.runs, 1);
    EXPECT_EQ(request.warmups, 0);
    request.audioPath.reset();
    const auto results = WB::run(request, emit, environment);
    for (const auto& r : results) EXPECT_EQ(r.error, "missing benchmark audio");
    // The pipelines did load, so each is unloaded although its benchmark failed.
    EXPECT_EQ(runtime->unloads, 6);
    EXPECT_NE(lines.back().find(" ERROR: missing benchmark audio"), std::string::npos);
}

TEST_F(WhisperBenchmarkRunTest, VariantsWithOptionsTheRuntimeIgnoresSaySoInTheirRows) {
    // The real runtime is only asked which options it ignores; the scripted one still does the
    // transcribing. That is why a null downloader is enough here.
    const GgmlWhisperRuntime real([] { return std::shared_ptr<HTTPDownloading>(); }, "", 1);
    runtime->onUnhonoured = [&](const WhisperDecodingOptions& options) { return real.unhonouredOptions(options); };
    const WB::Request request(std::vector<float>(16000, 0.1f), "clip", "base", "en", 1, 0, true, false, false,
                              std::nullopt);
    const auto results = WB::run(request, emit, environment);
    // Keyed by variant, so the comparison does not depend on the order of the rows. Variants that
    // ignore nothing are left out, which makes an unexpected entry fail the test too.
    std::map<std::string, std::vector<std::string>> ignored;
    for (const auto& r : results)
        if (!r.unhonoured.empty()) ignored[r.variant] = r.unhonoured;
    EXPECT_EQ(ignored, (std::map<std::string, std::vector<std::string>>{
                           {"production-whisper-vad", {"chunkingStrategy=voiceActivity"}},
                           {"production-timestamps", {"withoutTimestamps=false"}},
                           {"production-lang-detect", {"usePrefillPrompt=false"}}}));
    const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("production-timestamps");
    });
    // Has to stop the test here, since the next line reads through the iterator.
    ASSERT_NE(row, lines.end());
    EXPECT_TRUE(row->ends_with(" [not honoured: withoutTimestamps=false]")) << *row;
}

}  // namespace
using namespace speech_WhisperBenchmarkTests;
}  // namespace quorlane
