/*
 * Pins how TranscriptCompletenessAnalyzer judges whether an engine's transcript lacks words that
 * its peers have. The tests pass candidates to assess, which applies the default policy, and read
 * back one assessment per usable candidate in input order. In most comparisons the first candidate
 * is the yardstick and index 1 is the transcript under scrutiny. The last tests check the reason
 * texts, the policy's limits and the shared word helpers directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TranscriptTestSupport.hpp"
#include "transcript/TranscriptCompletenessAnalyzer.hpp"

namespace quorlane {
namespace transcript_TranscriptCompletenessAnalyzerTests {

using enum SpeechToTextBackend;
using test::candidate;
using test::numberedWords;
using Assessment = TranscriptCompletenessAssessment;
using Reason = Assessment::Reason;
using Status = Assessment::Status;
namespace Analyzer = TranscriptCompletenessAnalyzer;

std::vector<Assessment> assess(const std::vector<TranscriptCandidate>& candidates) {
    return Analyzer::assess(candidates, TranscriptCompletenessPolicy::defaultValue());
}

// Expects a transcript that was really compared and found complete. The status check matters,
// because an assessment without enough evidence also reports 1.0 for its ratios. The engine name
// is added to each failure so that the caller's candidate can be told apart.
void expectFullCoverage(const Assessment& a) {
    EXPECT_EQ(a.status, Status::credible) << enumName(a.backend);
    EXPECT_DOUBLE_EQ(a.referenceCoverage, 1.0) << enumName(a.backend);
    EXPECT_DOUBLE_EQ(a.orderedCoverage, 1.0) << enumName(a.backend);
    EXPECT_DOUBLE_EQ(a.suffixCoverage, 1.0) << enumName(a.backend);
    EXPECT_DOUBLE_EQ(a.score, 1.0) << enumName(a.backend);
    EXPECT_TRUE(a.reasons.empty()) << enumName(a.backend);
}

TEST(TranscriptCompleteness, UnusableCandidatesGetNoAssessment) {
    const auto result = assess({candidate(whisper, "   "), candidate(parakeet, "Hello there"),
                                candidate(nemotron, "[BLANK_AUDIO]")});
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0].backend, parakeet);
    // The blank and tag-only candidates are left out before comparing, so one two-word transcript
    // remains and there is nothing to judge it by. Its score stays at 1.0, so lack of evidence is
    // not a penalty.
    EXPECT_EQ(result[0].status, Status::insufficientEvidence);
    EXPECT_EQ(result[0].score, 1.0);
    EXPECT_TRUE(assess({}).empty());
}

TEST(TranscriptCompleteness, ShortReferenceGivesNoEvidence) {
    // Seven and eight words sit on either side of the minimum reference length. With seven, even a
    // transcript of two words is not judged and its ratios stay at 1.0.
    const auto seven = assess({candidate(whisper, numberedWords("w", 1, 7)), candidate(parakeet, "w1 w2")});
    ASSERT_EQ(seven.size(), 2U);
    for (const auto& a : seven) {
        EXPECT_EQ(a.status, Status::insufficientEvidence);
        EXPECT_EQ(a.referenceCoverage, 1.0);
        EXPECT_EQ(a.orderedCoverage, 1.0);
        EXPECT_EQ(a.suffixCoverage, 1.0);
        EXPECT_EQ(a.score, 1.0);
        EXPECT_EQ(a.userFacingReason(), std::nullopt);
    }
    const auto eight = assess({candidate(whisper, numberedWords("w", 1, 8)), candidate(parakeet, "w1 w2")});
    EXPECT_EQ(eight[0].status, Status::credible);
    // One more reference word turns the same "w1 w2" into 2 of 8 words, and the verdict becomes
    // suspicious.
    EXPECT_EQ(eight[1].status, Status::suspicious);
}

TEST(TranscriptCompleteness, FirstHalfOfTheReferenceIsTruncated) {
    const auto result = assess({candidate(whisper, numberedWords("w", 1, 20)),
                                candidate(parakeet, numberedWords("w", 1, 10))});
    ASSERT_EQ(result.size(), 2U);
    expectFullCoverage(result[0]);
    const auto& half = result[1];
    // Ten of twenty words, all in the right order, give 0.5 for both ratios. The reference's
    // ending lies in the missing half, so the suffix ratio is 0.
    EXPECT_DOUBLE_EQ(half.referenceCoverage, 0.5);
    EXPECT_DOUBLE_EQ(half.orderedCoverage, 0.5);
    EXPECT_DOUBLE_EQ(half.suffixCoverage, 0.0);
    EXPECT_EQ(half.reasons, (std::vector{Reason::muchShorterThanPeers, Reason::lowOrderedCoverage,
                                         Reason::missingPeerEnding}));
    EXPECT_EQ(half.status, Status::suspicious);
    EXPECT_NEAR(half.score, 0.325, 1e-12);
    // Three reasons are set at once, and the missing ending is the one that gets reported to the
    // user.
    EXPECT_EQ(half.userFacingReason(), "May be truncated \u2014 other engines include a longer ending");
}

TEST(TranscriptCompleteness, OneSignalAloneStaysCredible) {
    // Three missing words are below the minimum: only the ordered coverage fires.
    const auto missingThree = assess({candidate(whisper, numberedWords("w", 1, 10)),
                                      candidate(parakeet, numberedWords("w", 1, 7))});
    EXPECT_DOUBLE_EQ(missingThree[1].referenceCoverage, 0.7);
    // Seven of ten words in order is 0.7, low enough for this reason. A single reason does not
    // make a transcript suspicious, so the user sees no warning.
    EXPECT_EQ(missingThree[1].reasons, std::vector{Reason::lowOrderedCoverage});
    EXPECT_EQ(missingThree[1].status, Status::credible);
    EXPECT_EQ(missingThree[1].userFacingReason(), std::nullopt);

    const auto shuffled = assess({candidate(whisper, "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10"),
                                  candidate(parakeet, "w10 w9 w8 w7 w6 w5 w4 w3 w2 w1")});
    // Reversing ten different words leaves a longest common subsequence of one word, so ordered
    // coverage is 1 of 10. The word count is the same, which is why the transcript is not called
    // shorter or cut off.
    EXPECT_EQ(shuffled[1].reasons, std::vector{Reason::lowOrderedCoverage});
    EXPECT_EQ(shuffled[1].status, Status::credible);
}

TEST(TranscriptCompleteness, SpellingCapitalsPunctuationAndNormalFormsNeverCount) {
    // The pairs in this test must keep at least eight words after normalising, or the status would
    // be insufficientEvidence and the full coverage check would fail. Here "twenty five" and "25"
    // both become one number word, leaving nine on each side.
    const auto numbers = assess({candidate(whisper, "we need twenty five chairs for the big meeting today"),
                                 candidate(parakeet, "We need 25 chairs, for the big meeting today.")});
    expectFullCoverage(numbers[0]);
    expectFullCoverage(numbers[1]);

    const auto forms = assess({candidate(whisper, "the caf\u00E9 opens at nine on every single day"),
                               candidate(parakeet, "The cafe\u0301 opens at nine on every single day!")});
    expectFullCoverage(forms[1]);

    // CR LF and other line breaks separate words like spaces do.
    const auto breaks = assess({candidate(whisper, "one line\r\nand another line here with words"),
                                candidate(parakeet, "one line and another line here with words")});
    expectFullCoverage(breaks[1]);
}

TEST(TranscriptCompleteness, FewWordsForLongAudio) {
    const std::string eight = numberedWords("w", 1, 8);
    // Eight words in 20 seconds is 0.4 words per second. The words match the peer completely, so
    // the slow rate is the one signal; it lowers the score slightly and leaves the status alone.
    const auto slow = assess({candidate(whisper, eight), candidate(parakeet, eight, 1.0, 20.0)});
    EXPECT_EQ(slow[1].reasons, std::vector{Reason::implausiblyFewWordsForAudio});
    EXPECT_NEAR(slow[1].score, 0.95, 1e-12);
    EXPECT_EQ(slow[1].status, Status::credible);

    // Three words in 7.9 seconds is about 0.38 per second, even slower than the case above, yet
    // the signal stays off because the audio is too short for it. Other reasons may be set for the
    // missing words, so the test counts this one instead of comparing the list.
    const auto shortAudio = assess({candidate(whisper, eight), candidate(parakeet, "w1 w2 w3", 1.0, 7.9)});
    EXPECT_EQ(std::count(shortAudio[1].reasons.begin(), shortAudio[1].reasons.end(),
                         Reason::implausiblyFewWordsForAudio),
              0);
}

TEST(TranscriptCompleteness, LongTranscriptsCompareHeadTailAndEnding) {
    const std::string full = numberedWords("w", 1, 300);
    const auto result = assess({candidate(whisper, full), candidate(parakeet, numberedWords("w", 1, 150)),
                                candidate(nemotron, numberedWords("w", 1, 200) + " " + numberedWords("x", 1, 100))});
    ASSERT_EQ(result.size(), 3U);
    expectFullCoverage(result[0]);
    // 150 of 300 words; of the reference's first 128 and last 128 words it has the first 128.
    EXPECT_DOUBLE_EQ(result[1].referenceCoverage, 0.5);
    EXPECT_DOUBLE_EQ(result[1].orderedCoverage, 0.5);
    EXPECT_DOUBLE_EQ(result[1].suffixCoverage, 0.0);
    EXPECT_EQ(result[1].status, Status::suspicious);
    // Same length, different ending: the ending is missing, but no words are.
    EXPECT_DOUBLE_EQ(result[2].referenceCoverage, 1.0);
    // referenceCoverage compares lengths, not words: 300 of 300 gives 1.0 although a hundred words
    // differ. The different ending shows up in the suffix ratio instead.
    EXPECT_DOUBLE_EQ(result[2].suffixCoverage, 0.0);
    // Within the compared head and tail, w1 to w128 and w173 to w200 match, which is 156 of 256
    // words or about 0.61. A lost ending is not given as a reason here, because no words are
    // missing by count.
    EXPECT_EQ(result[2].reasons, std::vector{Reason::lowOrderedCoverage});
}

TEST(TranscriptCompleteness, UserFacingReasons) {
    Assessment a;
    a.status = Status::suspicious;
    // Reasons are reported by priority: being much shorter goes before low coverage, and low
    // coverage goes before too few words for the audio.
    a.reasons = {Reason::muchShorterThanPeers, Reason::lowOrderedCoverage};
    EXPECT_EQ(a.userFacingReason(), "Much shorter than the other engine results");
    a.reasons = {Reason::lowOrderedCoverage, Reason::implausiblyFewWordsForAudio};
    EXPECT_EQ(a.userFacingReason(), "Low coverage compared with the other engine results");
    // The reasons are still filled in at this point, so it is the status that suppresses the
    // message.
    a.status = Status::credible;
    EXPECT_EQ(a.userFacingReason(), std::nullopt);
    EXPECT_EQ(enumName(Status::insufficientEvidence), "insufficientEvidence");
    EXPECT_EQ(enumFromName<Reason>("missingPeerEnding"), Reason::missingPeerEnding);
    EXPECT_EQ(enumFromName<Reason>("other"), std::nullopt);
}

TEST(TranscriptCompleteness, PolicyFloors) {
    // The last three arguments are below their floors, so the constructor raises 10 to 32, 0 to
    // 1.0 and 0.01 to 0.1.
    const TranscriptCompletenessPolicy policy(8, 0.58, 0.76, 0.74, 4, 6, 10, 0, 0.01);
    EXPECT_EQ(policy.alignmentTokenCap, 32);
    EXPECT_EQ(policy.minimumDurationForRateSignal, 1.0);
    EXPECT_EQ(policy.minimumPlausibleWordsPerSecond, 0.1);
    auto changed = policy;
    // The floors apply in the constructor alone; a value assigned to the field later is kept as it
    // is.
    changed.alignmentTokenCap = 10;
    EXPECT_EQ(changed.alignmentTokenCap, 10);
    EXPECT_EQ(TranscriptCompletenessPolicy::defaultValue(), TranscriptCompletenessPolicy());
}

TEST(TranscriptCompleteness, SharedWordHelpers) {
    const std::vector<std::string> words = {"we", "need", "twenty", "five", "chairs", "and", "a", "hundred", "cups"};
    // Number words that belong together collapse into one token, so "twenty five" and "a hundred"
    // each count as a single word. The "and" before "a hundred" is not swallowed into the number.
    EXPECT_EQ(Analyzer::normalizedWords(words),
              (std::vector<std::string>{"we", "need", "cardinal:25", "chairs", "and", "cardinal:100", "cups"}));
    const std::vector<std::string> x = {"a", "b", "c", "d", "e"};
    const std::vector<std::string> y = {"a", "c", "x", "e"};
    // The common subsequence is a, c, e; the x in between is skipped without breaking it.
    EXPECT_EQ(Analyzer::longestCommonSubsequenceLength(x, y), 3U);
    EXPECT_EQ(Analyzer::longestCommonSubsequenceLength(x, x), 5U);
    EXPECT_EQ(Analyzer::longestCommonSubsequenceLength(x, {}), 0U);
    EXPECT_EQ(Analyzer::longestCommonSubsequenceLength(std::vector<std::string>{"caf\u00E9"},
                                                       std::vector<std::string>{"cafe\u0301"}),
              1U);
    // A cap of 4 keeps two words from each end and drops the middle one, so both the opening and
    // the ending can still be compared. A list that fits the cap comes back whole.
    EXPECT_EQ(Analyzer::boundedAlignmentTokens(x, 4), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(Analyzer::boundedAlignmentTokens(x, 5), x);
}

}  // namespace
using namespace transcript_TranscriptCompletenessAnalyzerTests;
}  // namespace quorlane
