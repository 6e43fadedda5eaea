/*
 * Checks how TranscriptArbiter turns the transcripts of several engines into groups, a resolution
 * and sometimes a consensus. The tests pass candidates with chosen texts and timings through
 * analyze and compare the groups, their order and their quality with fixed expectations. Order
 * carries meaning here: a consensus leads, credible groups precede suspicious ones, more engines
 * precede fewer, and a faster group precedes a slower one of equal size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TranscriptTestSupport.hpp"
#include "transcript/TranscriptArbiter.hpp"

namespace quorlane {
namespace transcript_TranscriptArbiterTests {

using enum SpeechToTextBackend;
using test::candidate;
using test::numberedWords;
using Backends = std::vector<SpeechToTextBackend>;
using Quality = TranscriptGroup::Quality;

TranscriptAnalysis analyze(const std::vector<TranscriptCandidate>& candidates) {
    return TranscriptArbiter::analyze(candidates);
}

TEST(TranscriptArbiter, NoSpeechGivesNoResolution) {
    EXPECT_EQ(analyze({}), TranscriptAnalysis{});
    // Blanks, a bracketed tag and bare dots all count as no speech, so the result equals a default
    // analysis with no groups, no assessments and no resolution.
    const auto silent =
        analyze({candidate(whisper, "  "), candidate(parakeet, "[BLANK_AUDIO]"), candidate(nemotron, "...")});
    EXPECT_EQ(silent, TranscriptAnalysis{});
    EXPECT_EQ(TranscriptArbiter::resolve(std::vector<TranscriptCandidate>{}), std::nullopt);
}

TEST(TranscriptArbiter, SingleCandidateAgrees) {
    // With no peer to compare against, the lone transcript is accepted as agreed text, and a
    // consensus is not attempted.
    const auto analysis = analyze({candidate(whisper, "Hello there", 0.7)});
    ASSERT_TRUE(analysis.resolution);
    ASSERT_TRUE(analysis.resolution->agreedText());
    EXPECT_EQ(*analysis.resolution->agreedText(), "Hello there");
    ASSERT_EQ(analysis.groups.size(), 1U);
    EXPECT_EQ(analysis.groups[0].backends, Backends{whisper});
    EXPECT_EQ(analysis.groups[0].fastestElapsed, 0.7);
    EXPECT_EQ(analysis.assessments.size(), 1U);
    EXPECT_EQ(analysis.consensus, std::nullopt);
}

TEST(TranscriptArbiter, SameWordsFormOneGroupFastestFirstLongestText) {
    const auto analysis = analyze({candidate(parakeet, "Hello, world.", 0.9),
                                   candidate(appleSpeechAnalyzer, "hello world", 0.4)});
    ASSERT_EQ(analysis.groups.size(), 1U);
    const auto& group = analysis.groups[0];
    // Engines within a group are listed by speed, 0.4 before 0.9, whatever order the candidates
    // came in. The text is picked separately by length: 13 characters with punctuation beat 11
    // without, although the slower engine wrote them.
    EXPECT_EQ(group.backends, (Backends{appleSpeechAnalyzer, parakeet}));
    EXPECT_EQ(group.fastestElapsed, 0.4);
    EXPECT_EQ(group.text, "Hello, world.");
    EXPECT_EQ(group.displayNames(), "System Speech, Parakeet");
    EXPECT_EQ(TranscriptArbiter::resolve(std::vector{candidate(parakeet, "Hello, world.", 0.9),
                                                     candidate(appleSpeechAnalyzer, "hello world", 0.4)}),
              TranscriptResolution::agreed("Hello, world."));

    // Canonically equivalent spellings group together; equally long texts keep the first.
    const auto forms = analyze({candidate(whisper, "Caf\u00E9 open", 0.5), candidate(parakeet, "cafe\u0301 open", 0.3)});
    ASSERT_EQ(forms.groups.size(), 1U);
    // The decomposed spelling takes more code points and more bytes, so a raw length comparison
    // would have picked it. The two must count as equally long for the first candidate to win,
    // even though it is the slower one.
    EXPECT_EQ(forms.groups[0].text, "Caf\u00E9 open");
}

TEST(TranscriptArbiter, DifferentCredibleTranscriptsDiverge) {
    const auto analysis = analyze({candidate(whisper, "turn left here", 1.2), candidate(parakeet, "turn right here", 0.6)});
    ASSERT_TRUE(analysis.resolution);
    ASSERT_TRUE(analysis.resolution->isDiverged());
    // A diverged resolution carries the same groups in the same order as the analysis, so a caller
    // can read either.
    EXPECT_EQ(*analysis.resolution->divergedGroups(), analysis.groups);
    ASSERT_EQ(analysis.groups.size(), 2U);
    // Both groups have one engine, so speed decides: 0.6 goes ahead of 1.2.
    EXPECT_EQ(analysis.groups[0].backends, Backends{parakeet});
    EXPECT_EQ(analysis.groups[1].backends, Backends{whisper});
    EXPECT_EQ(analysis.consensus, std::nullopt);
}

TEST(TranscriptArbiter, MoreEnginesComeFirst) {
    const auto analysis = analyze({candidate(whisper, "turn left here", 1.2), candidate(parakeet, "turn right here", 0.2),
                                   candidate(nemotron, "Turn left here.", 0.9)});
    ASSERT_EQ(analysis.groups.size(), 2U);
    // Two engines at 0.9 and 1.2 outrank a single one at 0.2, because the number of engines is
    // compared before speed. Case and the full stop do not split the pair.
    EXPECT_EQ(analysis.groups[0].backends, (Backends{nemotron, whisper}));
    EXPECT_EQ(analysis.groups[1].backends, Backends{parakeet});
}

TEST(TranscriptArbiter, OneCredibleGroupOutweighsSuspiciousOnes) {
    const std::string full = numberedWords("w", 1, 20);
    const std::string half = numberedWords("w", 1, 10);
    // The two short transcripts differ by a full stop alone and form one group. They have ten of
    // the twenty words, which makes them suspicious, so neither being two against one nor being
    // faster helps them against the single full transcript.
    const auto analysis = analyze({candidate(parakeet, half, 0.2), candidate(nemotron, half + ".", 0.3),
                                   candidate(whisper, full, 2.0)});
    ASSERT_TRUE(analysis.resolution);
    // One credible group is left, so the outcome is agreement and not divergence, although two
    // groups exist.
    ASSERT_TRUE(analysis.resolution->agreedText());
    EXPECT_EQ(*analysis.resolution->agreedText(), full);
    ASSERT_EQ(analysis.groups.size(), 2U);
    EXPECT_EQ(analysis.groups[0].backends, Backends{whisper});
    EXPECT_EQ(analysis.groups[0].quality, Quality::credible);
    EXPECT_EQ(analysis.groups[0].warning, std::nullopt);
    EXPECT_EQ(analysis.groups[1].backends, (Backends{parakeet, nemotron}));
    EXPECT_EQ(analysis.groups[1].quality, Quality::suspicious);
    EXPECT_EQ(analysis.groups[1].warning, "May be truncated \u2014 other engines include a longer ending");
    // Assessments are per candidate, not per group: three engines in two groups give three.
    EXPECT_EQ(analysis.assessments.size(), 3U);
    EXPECT_EQ(analysis.consensus, std::nullopt);
}

TEST(TranscriptArbiter, TwoCredibleGroupsAndASuspiciousOneDiverge) {
    const std::string full = numberedWords("w", 1, 20);
    const auto analysis =
        analyze({candidate(whisper, full, 1.0), candidate(parakeet, numberedWords("w", 1, 19) + " x20", 0.5),
                 candidate(nemotron, numberedWords("w", 1, 10), 0.1)});
    ASSERT_TRUE(analysis.resolution);
    EXPECT_TRUE(analysis.resolution->isDiverged());
    ASSERT_EQ(analysis.groups.size(), 3U);
    EXPECT_EQ(analysis.groups[0].backends, Backends{parakeet});
    EXPECT_EQ(analysis.groups[1].backends, Backends{whisper});
    // The suspicious group comes last although its 0.1 is the fastest time of the three.
    EXPECT_EQ(analysis.groups[2].quality, Quality::suspicious);
    EXPECT_EQ(analysis.consensus, std::nullopt);  // only two engines may vote
}

TEST(TranscriptArbiter, ConsensusLeadsDivergedGroups) {
    const auto analysis = analyze({candidate(whisper, "send the big file now", 0.8),
                                   candidate(parakeet, "send a small file now", 1.1),
                                   candidate(nemotron, "send a big file tomorrow", 1.5)});
    ASSERT_TRUE(analysis.resolution);
    ASSERT_TRUE(analysis.resolution->isDiverged());
    ASSERT_TRUE(analysis.consensus);
    // Three engine groups plus one for the consensus, which has a text that no engine produced.
    ASSERT_EQ(analysis.groups.size(), 4U);
    const auto& first = analysis.groups[0];
    EXPECT_EQ(first.kind, TranscriptGroup::Kind::consensus);
    EXPECT_EQ(first.displayNames(), "Consensus");
    // Voted word by word: "a" beats "the", "big" beats "small" and "now" beats "tomorrow", each by
    // two to one.
    EXPECT_EQ(first.text, "send a big file now");
    EXPECT_EQ(first.backends, (Backends{whisper, parakeet, nemotron}));
    // The consensus lists all voting engines and takes the time of the fastest, whisper at 0.8.
    EXPECT_EQ(first.fastestElapsed, 0.8);
    EXPECT_EQ(first.quality, Quality::credible);
    EXPECT_EQ(first.consensusEvidence, analysis.consensus);
    // Behind the consensus the engine groups keep their usual order, so the fastest single engine
    // is next.
    EXPECT_EQ(analysis.groups[1].backends, Backends{whisper});
}

TEST(TranscriptArbiter, GroupsUseTheCandidatesOwnTexts) {
    const auto analysis = analyze({candidate(whisper, "[MUSIC] Hello", 0.5), candidate(parakeet, "Hello", 0.6)});
    // The tag is neither stripped from the text nor ignored when grouping, so the two transcripts
    // stay apart. A candidate that is nothing but a tag is dropped instead, as the first test
    // shows.
    ASSERT_EQ(analysis.groups.size(), 2U);
    EXPECT_EQ(analysis.groups[0].text, "[MUSIC] Hello");
}

TEST(TranscriptArbiter, RepeatedBackendCountsOnce) {
    // For a repeated engine the first candidate with speech counts. The blank one at 0.1 does not
    // use up whisper's place, and "something else" is ignored although its 0.2 beats the 0.4 of
    // "hello world".
    const auto analysis = analyze({candidate(whisper, "[BLANK_AUDIO]", 0.1), candidate(whisper, "hello world", 0.4),
                                   candidate(parakeet, "goodbye world", 0.5), candidate(whisper, "something else", 0.2)});
    ASSERT_EQ(analysis.groups.size(), 2U);
    EXPECT_EQ(analysis.groups[0].text, "hello world");
    EXPECT_EQ(analysis.groups[1].text, "goodbye world");
    ASSERT_EQ(analysis.assessments.size(), 2U);
    EXPECT_EQ(analysis.assessments[0].backend, whisper);
    EXPECT_EQ(analysis.assessments[1].backend, parakeet);
}

TEST(TranscriptArbiter, ValueSemantics) {
    TranscriptGroup group{{whisper, localAPI}, "caf\u00E9", 0.5, TranscriptGroup::Kind::engine, Quality::credible,
                          std::nullopt, std::nullopt};
    auto same = group;
    same.text = "cafe\u0301";
    EXPECT_EQ(group, same);
    // Equality treats the composed and decomposed accent as the same text, so the hash has to
    // agree, or hashed containers would hold the same group twice.
    EXPECT_EQ(std::hash<TranscriptGroup>{}(group), std::hash<TranscriptGroup>{}(same));
    EXPECT_EQ(group.displayNames(), "Whisper, Local API");
    EXPECT_EQ(enumFromName<TranscriptGroup::Quality>("suspicious"), Quality::suspicious);
    EXPECT_EQ(enumFromName<TranscriptGroup::Kind>("other"), std::nullopt);
    EXPECT_EQ(candidate(whisper, "caf\u00E9"), candidate(whisper, "cafe\u0301"));
    // Candidates also compare their timing, so equal text alone does not make them equal.
    EXPECT_NE(candidate(whisper, "a", 1.0), candidate(whisper, "a", 2.0));
}

}  // namespace
using namespace transcript_TranscriptArbiterTests;
}  // namespace quorlane
