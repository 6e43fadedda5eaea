/*
 * Checks the word-by-word vote that merges several engine transcripts into one. The helpers build
 * candidates that get slower with their position, so the first text is the fastest and acts as the
 * pivot that the others are aligned to. The tests then compare the merged text and its decisions,
 * where a slot is settled by more than half of the voting engines. compose returns nothing when
 * the vote leaves the pivot unchanged or the input does not qualify.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "TranscriptTestSupport.hpp"
#include "transcript/TranscriptConsensusComposer.hpp"

namespace quorlane {
namespace transcript_TranscriptConsensusComposerTests {

using test::candidate;
using Kind = ConsensusDecision::Kind;
using Backends = std::vector<SpeechToTextBackend>;

// Engines b1, b2, ... by speed; neither the roster nor their names put them in this order.
constexpr auto b1 = SpeechToTextBackend::nemotron;
constexpr auto b2 = SpeechToTextBackend::appleSpeechAnalyzer;
constexpr auto b3 = SpeechToTextBackend::remoteAPI;
constexpr auto b4 = SpeechToTextBackend::whisper;
constexpr std::array engines{b1, b2, b3, b4};

// Candidates b1, b2, ... in the given order, each slower than the one before.
std::vector<TranscriptCandidate> candidates(const std::vector<std::string>& texts) {
    std::vector<TranscriptCandidate> out;
    // Elapsed times run 0.5, 1.5, 2.5 and 3.5. engines.at throws on a fifth text, so a test can
    // pass at most four.
    for (std::size_t k = 0; k < texts.size(); ++k)
        out.push_back(candidate(engines.at(k), texts[k], 0.5 + static_cast<double>(k)));
    return out;
}

std::optional<ConsensusTranscript> compose(const std::vector<std::string>& texts,
                                           const std::vector<TranscriptCompletenessAssessment>& assessments = {}) {
    return TranscriptConsensusComposer::compose(candidates(texts), assessments);
}

TEST(TranscriptConsensus, MajorityAgreeingWithThePivotChangesNothing) {
    // "the" wins by two to one, but the pivot already says so, and a merge that changes nothing is
    // not reported.
    EXPECT_EQ(compose({"send the file now", "send the file now", "send a file now"}), std::nullopt);
}

TEST(TranscriptConsensus, WordSlotsOutvoteThePivot) {
    const auto consensus = compose({"send the big file now", "send a small file now", "send a big file tomorrow"});
    ASSERT_TRUE(consensus);
    EXPECT_EQ(consensus->text, "send a big file now");
    EXPECT_EQ(consensus->appliedDecisionCount, 1);
    EXPECT_EQ(consensus->unresolvedDecisionCount, 0);
    EXPECT_EQ(consensus->confidence, 1.0);
    EXPECT_EQ(consensus->contributingBackends, (Backends{b1, b2, b3}));
    // Slots where all engines agree are not listed. The number after the text is the majority
    // needed, 2 of 3 here and 3 of 4 further down, not the votes received. The first flag says the
    // slot was settled, the second that the pivot was changed, which is true for "the" becoming
    // "a" alone.
    const std::vector<ConsensusDecision> expected = {
        {Kind::word, 1, "a", 2, true, true, {{"a", {b2, b3}}, {"the", {b1}}}},
        {Kind::word, 2, "big", 2, true, false, {{"big", {b1, b3}}, {"small", {b2}}}},
        {Kind::word, 4, "now", 2, true, false, {{"now", {b1, b2}}, {"tomorrow", {b3}}}},
    };
    EXPECT_EQ(consensus->decisions, expected);
}

TEST(TranscriptConsensus, GapInsertionByMajority) {
    const auto consensus = compose({"please send the big file", "send the big file now", "please send big file now"});
    ASSERT_TRUE(consensus);
    EXPECT_EQ(consensus->text, "please send the big file now");
    EXPECT_EQ(consensus->appliedDecisionCount, 1);
    // An empty alternative stands for engines that have no word in that place. Position 5 of the
    // insertion is the gap behind the pivot's five words; the other two slots confirm what the
    // pivot has.
    const std::vector<ConsensusDecision> expected = {
        {Kind::word, 0, "please", 2, true, false, {{"please", {b1, b3}}, {"", {b2}}}},
        {Kind::word, 2, "the", 2, true, false, {{"the", {b1, b2}}, {"", {b3}}}},
        {Kind::insertion, 5, "now", 2, true, true, {{"now", {b2, b3}}, {"", {b1}}}},
    };
    EXPECT_EQ(consensus->decisions, expected);
}

TEST(TranscriptConsensus, WinningWordsKeepTheFastestSpellingAndDropPunctuationPieces) {
    const auto consensus =
        compose({"please send the big file", "send the big file Now!", "please \u2014 send big file now."});
    ASSERT_TRUE(consensus);
    // "Now!" and "now." are one vote, written as the faster of the two engines wrote it. The lone
    // dash is no word, so it takes no slot and does not shift the alignment.
    EXPECT_EQ(consensus->text, "please send the big file Now!");
    EXPECT_EQ(consensus->decisions.back().alternatives.front(), (ConsensusAlternative{"Now!", {b2, b3}}));
}

TEST(TranscriptConsensus, TiesStayUnresolvedAndLowerConfidence) {
    const auto consensus = compose(
        {"send the big file now please", "send big file now", "send the big file now", "send big file now"});
    ASSERT_TRUE(consensus);
    // "the" is split two against two and misses the majority of three, so the pivot's word stays.
    // "please" is dropped by three votes to one.
    EXPECT_EQ(consensus->text, "send the big file now");
    EXPECT_EQ(consensus->appliedDecisionCount, 1);
    EXPECT_EQ(consensus->unresolvedDecisionCount, 1);
    // One applied and one unresolved decision bring the confidence down to a half.
    EXPECT_DOUBLE_EQ(consensus->confidence, 0.5);
    ASSERT_EQ(consensus->decisions.size(), 2U);
    // Equal votes sort by text: the deletion (empty) first.
    EXPECT_EQ(consensus->decisions[0],
              (ConsensusDecision{Kind::word, 1, "the", 3, false, false, {{"", {b2, b4}}, {"the", {b1, b3}}}}));
    EXPECT_EQ(consensus->decisions[1],
              (ConsensusDecision{Kind::word, 5, "", 3, true, true, {{"", {b2, b3, b4}}, {"please", {b1}}}}));
}

TEST(TranscriptConsensus, AlignmentPrefersSubstitutionsAndDropsWordsTheMajorityLacks) {
    const auto consensus = compose({"send file to bob now", "send file to bob", "send the file bob"});
    ASSERT_TRUE(consensus);
    EXPECT_EQ(consensus->text, "send file to bob");
    // The third text can be aligned in two ways with three edits each: two substitutions and a
    // dropped "now", or an inserted "the" with "to" and "now" dropped. The expected decisions fix
    // the choice on the substitutions, which is why "the" votes against "file".
    const std::vector<ConsensusDecision> expected = {
        {Kind::word, 1, "file", 2, true, false, {{"file", {b1, b2}}, {"the", {b3}}}},
        {Kind::word, 2, "to", 2, true, false, {{"to", {b1, b2}}, {"file", {b3}}}},
        {Kind::word, 4, "", 2, true, true, {{"", {b2, b3}}, {"now", {b1}}}},
    };
    EXPECT_EQ(consensus->decisions, expected);
}

TEST(TranscriptConsensus, NumbersAndCaseVoteAsOneReading) {
    const auto consensus =
        compose({"Call the 25 file now", "call a twenty-six file now", "CALL a twenty-five file today!"});
    ASSERT_TRUE(consensus);
    EXPECT_EQ(consensus->text, "Call a 25 file now");
    ASSERT_EQ(consensus->decisions.size(), 3U);
    // "twenty-five" votes together with "25", and the pivot's spelling is the one shown. The three
    // spellings of "call" are no disagreement and make no decision.
    EXPECT_EQ(consensus->decisions[1].alternatives,
              (std::vector<ConsensusAlternative>{{"25", {b1, b3}}, {"twenty-six", {b2}}}));
}

TEST(TranscriptConsensus, Refusals) {
    using Status = TranscriptCompletenessAssessment::Status;
    TranscriptCompletenessAssessment suspicious;
    suspicious.backend = b3;
    suspicious.status = Status::suspicious;
    // These texts give a consensus in an earlier test; marking one engine as suspicious leaves two
    // voters, which is too few. The next two cases fall short in the same way, through a missing
    // third text and a blank one.
    EXPECT_EQ(compose({"send the big file now", "send a small file now", "send a big file tomorrow"}, {suspicious}),
              std::nullopt);
    EXPECT_EQ(compose({"one two", "one three"}), std::nullopt);
    EXPECT_EQ(compose({"send the big file now", "[BLANK_AUDIO]", "send a big file tomorrow"}), std::nullopt);
    // The other three texts would change "the" to "a" by two to one, but with a candidate of bare
    // punctuation among them there is no consensus.
    EXPECT_EQ(compose({"send the big file now", "\u2014 ...", "send a big file tomorrow", "send a big file now"}),
              std::nullopt);

    std::string long513 = test::numberedWords("w", 1, 513);
    // The first three texts are enough for a consensus on their own; adding one transcript of 513
    // words cancels it.
    EXPECT_EQ(compose({"send the big file now", "send a small file now", "send a big file tomorrow", long513}),
              std::nullopt);
}

TEST(TranscriptConsensus, SuspiciousEnginesDoNotVote) {
    TranscriptCompletenessAssessment suspicious;
    suspicious.backend = b4;
    suspicious.status = TranscriptCompletenessAssessment::Status::suspicious;
    // If the fourth engine voted, "the" against "a" and "big" against "small" would both stand at
    // two to two and the pivot would stay as it is. Without it the majority is two of three and
    // "a" wins.
    const auto consensus = compose(
        {"send the big file now", "send a small file now", "send a big file tomorrow", "send the small file now"},
        {suspicious});
    ASSERT_TRUE(consensus);
    EXPECT_EQ(consensus->text, "send a big file now");
    EXPECT_EQ(consensus->contributingBackends, (Backends{b1, b2, b3}));
}

}  // namespace
using namespace transcript_TranscriptConsensusComposerTests;
}  // namespace quorlane
