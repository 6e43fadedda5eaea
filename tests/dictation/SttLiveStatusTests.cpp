/*
 * Checks the values that report live dictation status: an info struct with its defaults, a gate
 * that drops infos arriving late, the state of an engine in a race, and a summary of which engines
 * are downloaded. The gate remembers the highest sequence number it has applied, so its calls
 * build on one another. The summary asks a callback about the engines it is given and derives both
 * a status per engine and one for the feature.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dictation/EngineRaceState.hpp"
#include "dictation/SttEngineStatusSummary.hpp"
#include "dictation/SttLiveInfo.hpp"

namespace quorlane {
namespace dictation_SttLiveStatusTests {

using Backend = SpeechToTextBackend;

TEST(SttLiveInfo, DefaultsLeaveEveryOptionalFieldAbsent) {
    const SttLiveInfo info{.activity = SttActivity::recording, .backend = Backend::whisper, .inputInterruptionCount = 0};
    EXPECT_EQ(info.engineCount, 1);
    EXPECT_TRUE(info.engines.empty());
    // The default 0 marks an info as unordered, which the gate below lets through.
    EXPECT_EQ(info.seq, 0u);
    EXPECT_FALSE(info.isHyper || info.micLive || info.firstRun);
    EXPECT_FALSE(info.format || info.startedAt || info.partialTranscript || info.profileName || info.captureHealth ||
                 info.partialPresentation);
}

TEST(SttLiveInfoSequenceGate, IgnoresLateInfosButAlwaysAppliesUnorderedOnes) {
    SttLiveInfoSequenceGate gate;
    EXPECT_TRUE(gate.admit(7));
    // After 7, both the older 5 and a repeated 7 are refused; a number must be strictly greater to
    // pass.
    EXPECT_FALSE(gate.admit(5));
    EXPECT_FALSE(gate.admit(7));
    EXPECT_TRUE(gate.admit(0));
    EXPECT_EQ(gate.lastApplied(), 7u);  // an unordered info does not move the mark
    // Passing a whole info uses its seq and moves the same mark, which is why a plain 8 is refused
    // right after.
    EXPECT_TRUE(gate.admit(SttLiveInfo{.activity = SttActivity::idle, .seq = 8}));
    EXPECT_FALSE(gate.admit(8));
}

TEST(EngineRaceState, ComparesCaseAndSeconds) {
    EXPECT_EQ(EngineRaceState::finished(1.5), EngineRaceState::finished(1.5));
    EXPECT_NE(EngineRaceState::finished(1.5), EngineRaceState::finished(2));
    // The seconds match but the cases differ, so comparing the seconds alone would not be enough.
    EXPECT_NE(EngineRaceState::finished(1.5), EngineRaceState::empty(1.5));
    EXPECT_EQ(EngineRaceState::running(), EngineRaceState::running());
    EXPECT_NE(EngineRaceState::running(), EngineRaceState::failed());
}

TEST(SttEngineStatusSummary, ReportsDownloadedEnginesAsUnknownAndTheFeatureByTheWorst) {
    const std::vector<Backend> engines{Backend::appleSpeechAnalyzer, Backend::whisper};
    std::vector<Backend> asked;
    const auto summary = SttEngineStatusSummary::summarize(engines, [&](Backend b) {
        asked.push_back(b);
        return b == Backend::appleSpeechAnalyzer;
    });
    // The callback is asked once per listed engine, in list order.
    EXPECT_EQ(asked, engines);
    // One engine that is not downloaded is enough to mark the feature so. A yes gives unknown,
    // since having the files does not show that the engine is ready.
    EXPECT_EQ(summary.feature, ModelStatus::notDownloaded());
    EXPECT_EQ(summary.perEngine, (std::map<Backend, ModelStatus>{
                                     {Backend::appleSpeechAnalyzer, ModelStatus::unknown()},
                                     {Backend::whisper, ModelStatus::notDownloaded()},
                                 }));

    const auto allThere = SttEngineStatusSummary::summarize(engines, [](Backend) { return true; });
    EXPECT_EQ(allThere.feature, ModelStatus::unknown());

    const auto none = SttEngineStatusSummary::summarize({}, [](Backend) { return false; });
    // With no engines nothing is missing, so the feature is unknown and not notDownloaded.
    EXPECT_EQ(none.feature, ModelStatus::unknown());
    EXPECT_TRUE(none.perEngine.empty());
}

TEST(SttEngineStatusSummary, AnEngineListedTwiceKeepsItsLastAnswer) {
    const std::vector<Backend> engines{Backend::parakeet, Backend::parakeet};
    int calls = 0;
    // The first call answers no and the second yes. The map has one slot per engine, so the later
    // answer replaces the earlier, while the feature status still counts both.
    const auto summary = SttEngineStatusSummary::summarize(engines, [&](Backend) { return ++calls == 2; });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(summary.perEngine.at(Backend::parakeet), ModelStatus::unknown());
    EXPECT_EQ(summary.feature, ModelStatus::notDownloaded());  // the first answer was "no"
}

}  // namespace
using namespace dictation_SttLiveStatusTests;
}  // namespace quorlane
