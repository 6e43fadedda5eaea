/*
 * Checks how a comparison history keeps its latest snapshot and how the chooser's preferences
 * survive a trip through a store. Recording two or more groups puts a snapshot with its own id in
 * the history, and a later choice is accepted only if it names that id and fits the number of
 * groups. Most history tests run the template on the small settings types declared here, while one
 * uses the real speech-to-text configuration. The preference tests write to an in-memory store and
 * read back from it, covering defaults, keys and clamping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "dictation/TranscriptComparisonHistory.hpp"
#include "support/InMemoryPreferencesStore.hpp"
#include "transcript/TranscriptComparisonPreferences.hpp"

namespace quorlane {
namespace dictation_TranscriptComparisonHistoryTests {

using enum SpeechToTextBackend;
// The least of the dictation settings a comparison keeps: a rewrite section that validates itself.
struct Processing {
    int maxTokens = 512;
    // Returns a clamped copy and leaves the original alone: 99999 becomes 8192, while the default
    // 512 passes unchanged.
    Processing validated() const { return {std::clamp(maxTokens, 64, 8192)}; }
    bool operator==(const Processing&) const = default;
};

// `language` sits outside the processing section, so a test can show that remembering a choice
// replaces only `transcriptProcessing`. The defaulted equality takes part in comparing settings as
// a whole.
struct DictationSettings {
    std::string language = "en";
    Processing transcriptProcessing;
    bool operator==(const DictationSettings&) const = default;
};

using History = BasicTranscriptComparisonHistory<DictationSettings>;

TranscriptGroup group(SpeechToTextBackend backend, std::string text) {
    TranscriptGroup g;
    g.backends = {backend};
    g.text = std::move(text);
    return g;
}

// A fixed instant instead of the current time, so `capturedAt` can be compared exactly.
const WallTime at = WallTime{} + std::chrono::hours(500000);

// The shared starting point: two groups, so the valid indices are 0 and 1, with no choice made
// yet.
History recorded() {
    History history;
    history.record({group(whisper, "turn left"), group(parakeet, "turn right")}, {nemotron}, 4242,
                   DictationSettings{}, at);
    return history;
}

TEST(TranscriptComparisonHistory, RecordsComparisonsOfTwoOrMoreGroups) {
    History history;
    EXPECT_FALSE(history.latest());
    history.record({group(whisper, "only one")}, {}, std::nullopt, DictationSettings{}, at);
    EXPECT_FALSE(history.latest());

    history = recorded();
    ASSERT_TRUE(history.latest());
    const auto& snapshot = *history.latest();
    EXPECT_EQ(snapshot.candidateTexts, (std::vector<std::string>{"turn left", "turn right"}));
    EXPECT_TRUE(snapshot.editedIndices.empty());
    EXPECT_EQ(snapshot.missingBackends, std::vector<SpeechToTextBackend>{nemotron});
    EXPECT_EQ(snapshot.sourceProcessIdentifier, 4242);
    EXPECT_EQ(snapshot.capturedAt, at);
    EXPECT_EQ(snapshot.selectedIndex, std::nullopt);

    // Copied, because the next accepted `record` replaces the snapshot and the old id is still
    // needed for comparison.
    const auto firstId = snapshot.id;
    history.record({group(whisper, "only one")}, {}, std::nullopt, DictationSettings{}, at);
    EXPECT_EQ(history.latest()->id, firstId);  // one group leaves the snapshot alone
    // The capture time is the same as before, yet the id must differ, since the id is what ties a
    // later choice to its comparison.
    history.record({group(whisper, "a"), group(parakeet, "b")}, {}, std::nullopt, DictationSettings{}, at);
    EXPECT_NE(history.latest()->id, firstId);
    EXPECT_EQ(history.latest()->candidateTexts, (std::vector<std::string>{"a", "b"}));

    history.clear();
    EXPECT_FALSE(history.latest());
}

TEST(TranscriptComparisonHistory, RemembersTheChoiceWithValidatedSettings) {
    auto history = recorded();
    const auto id = history.latest()->id;
    // Picks the second candidate with its text edited. The token limit is deliberately too high,
    // to show that settings are validated before they are kept.
    history.rememberInteraction(id, 1, {"turn left", "turn right now"}, {1}, Processing{99999});
    const auto& snapshot = *history.latest();
    EXPECT_EQ(snapshot.selectedIndex, 1);
    EXPECT_EQ(snapshot.candidateTexts, (std::vector<std::string>{"turn left", "turn right now"}));
    EXPECT_EQ(snapshot.editedIndices, std::set<int>{1});
    EXPECT_EQ(snapshot.configuration.transcriptProcessing.maxTokens, 8192);
    EXPECT_EQ(snapshot.configuration.language, "en");
    EXPECT_EQ(snapshot.groups.size(), 2U);

    // A second choice for the same id replaces the first instead of merging with it: the edited
    // set goes from {1} to empty.
    history.rememberInteraction(id, 0, {"x", "y"}, {}, Processing{});
    EXPECT_TRUE(history.latest()->editedIndices.empty());
}

TEST(TranscriptComparisonHistory, KeepsTheRealDictationSettings) {
    SpeechToTextConfiguration settings;
    settings.backend = SpeechToTextBackend::parakeet;
    TranscriptComparisonHistory history;
    history.record({group(whisper, "turn left"), group(parakeet, "turn right")}, {nemotron}, std::nullopt, settings,
                   at);
    ASSERT_TRUE(history.latest());
    EXPECT_EQ(history.latest()->configuration, settings);

    auto processing = settings.transcriptProcessing;
    // Below the permitted minimum, so the remembered value must be raised to `minimumMaxTokens`
    // while `backend` stays as recorded.
    processing.maxTokens = 1;
    history.rememberInteraction(history.latest()->id, 0, {"turn left", "turn right"}, {}, processing);
    const TranscriptComparisonSnapshot& snapshot = *history.latest();
    EXPECT_EQ(snapshot.configuration.transcriptProcessing.maxTokens, TranscriptProcessingConfiguration::minimumMaxTokens);
    EXPECT_EQ(snapshot.configuration.backend, SpeechToTextBackend::parakeet);
}

TEST(TranscriptComparisonHistory, IgnoresResultsThatDoNotFit) {
    const auto original = recorded();
    const auto id = original.latest()->id;
    // Each attempt breaks a single rule and is otherwise valid for two groups, so a failure points
    // to one missing check.
    struct Attempt {
        UUID id;
        int selected;
        std::vector<std::string> texts;
        std::set<int> edited;
    };
    const std::vector<Attempt> attempts = {
        {UUID::random(), 0, {"a", "b"}, {}},   // another comparison
        {id, 2, {"a", "b"}, {}},               // index equal to the group count
        {id, -1, {"a", "b"}, {}},
        {id, 0, {"a"}, {}},                    // one text too few
        {id, 0, {"a", "b", "c"}, {}},          // one too many
        {id, 0, {"a", "b"}, {2}},              // edited index out of range
        {id, 0, {"a", "b"}, {-1}},
    };
    for (const auto& attempt : attempts) {
        // Every attempt starts from a fresh copy. Comparing the whole history also catches a
        // partial write, such as new texts stored before a bad index is refused.
        auto history = original;
        history.rememberInteraction(attempt.id, attempt.selected, attempt.texts, attempt.edited, Processing{});
        EXPECT_EQ(history, original);
    }
    // With no snapshot there is nothing to match, and a choice must not create one.
    History empty;
    empty.rememberInteraction(id, 0, {"a", "b"}, {}, Processing{});
    EXPECT_FALSE(empty.latest());

    // A choice that arrives after its comparison was replaced carries a stale id and must leave
    // the newer snapshot untouched.
    auto replaced = original;
    replaced.record({group(whisper, "c"), group(parakeet, "d")}, {}, std::nullopt, DictationSettings{}, at);
    const auto newer = replaced;
    replaced.rememberInteraction(id, 0, {"a", "b"}, {}, Processing{});
    EXPECT_EQ(replaced, newer);
}

TEST(TranscriptComparisonPreferences, LoadSaveAndReset) {
    using P = TranscriptComparisonPreferences;
    InMemoryPreferencesStore store;
    EXPECT_EQ(P::load(store), P(false, 3, false, true, true));

    // All five values differ from the defaults above, so a field skipped by `save` or `load` would
    // show.
    const P chosen(true, 5, true, false, false);
    chosen.save(store);
    EXPECT_EQ(store.count(), 5U);
    // The keys are spelled out instead of taken from the class constants, so a changed key fails
    // here; values saved under the old key would no longer be found.
    EXPECT_EQ(store.boolValue("com.kezo.quorlane.transcriptChooser.collapseRepeatedWords"), true);
    EXPECT_EQ(store.intValue("com.kezo.quorlane.transcriptChooser.collapseMaxPhrase"), 5);
    EXPECT_EQ(store.boolValue("com.kezo.quorlane.transcriptChooser.removeFillerWords"), true);
    EXPECT_EQ(store.boolValue("com.kezo.quorlane.transcriptChooser.ignoreSpacingAndDashesInDiffs"), false);
    EXPECT_EQ(store.boolValue("com.kezo.quorlane.transcriptChooser.ignoreNumberFormattingInDiffs"), false);
    EXPECT_EQ(P::load(store), chosen);

    // Resetting removes the entries instead of writing defaults over them, hence the count of
    // zero.
    P::reset(store);
    EXPECT_EQ(store.count(), 0U);
    EXPECT_EQ(P::load(store), P());
}

TEST(TranscriptComparisonPreferences, PhraseLengthIsClamped) {
    using P = TranscriptComparisonPreferences;
    EXPECT_EQ(P(false, 0, false, true, true).collapseMaxPhrase, 1);
    EXPECT_EQ(P(false, 9, false, true, true).collapseMaxPhrase, 6);

    InMemoryPreferencesStore store;
    // Loading clamps to 1 through 6 as well. The largest 64-bit value must be clamped before it is
    // narrowed to `int`: plain truncation would typically give -1, which would then clamp to 1
    // instead of 6.
    for (const auto& [stored, loaded] : std::vector<std::pair<std::int64_t, int>>{{0, 1}, {-3, 1}, {12, 6}, {4, 4},
                                                                                 {INT64_MAX, 6}}) {
        store.setInt(P::collapseMaxPhraseKey, stored);
        EXPECT_EQ(P::load(store).collapseMaxPhrase, loaded) << stored;
    }
    P outOfRange;
    // Assigning the field directly bypasses the constructor's clamp, so `save` has to clamp again:
    // 40 is stored as 6.
    outOfRange.collapseMaxPhrase = 40;
    outOfRange.save(store);
    EXPECT_EQ(store.intValue(P::collapseMaxPhraseKey), 6);

    // A value of another kind reads as absent.
    store.setString(P::ignoreSpacingAndDashesInDiffsKey, "no");
    // The default is true, so this also shows that the text "no" is not parsed as false.
    EXPECT_TRUE(P::load(store).ignoreSpacingAndDashesInDiffs);
}

}  // namespace
using namespace dictation_TranscriptComparisonHistoryTests;
}  // namespace quorlane
