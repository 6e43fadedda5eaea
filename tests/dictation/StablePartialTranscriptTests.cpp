/*
 * Covers three pieces of live transcription logic: splitting a growing partial text into settled
 * and still changing words, working out which engines to add to or drop from a race, and rejecting
 * results of outdated work. StablePartialTranscript and LatestGenerationGate carry state from call
 * to call, so the order of calls in their tests matters. HyperEngineReconcile::plan is given both
 * lists it compares.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LatestGenerationGate.hpp"
#include "base/Text.hpp"
#include "dictation/HyperEngineReconcile.hpp"
#include "transcript/StablePartialTranscript.hpp"

namespace quorlane {
namespace dictation_StablePartialTranscriptTests {

// One call to update and what it should return. Leaving both outputs empty means that no value is
// expected at all.
struct Step {
    std::string partial;
    std::string committed;
    std::string tentative;
};

TEST(StablePartialTranscript, CommitsSettledLeadingWords) {
    struct Case {
        const char* name;
        int tailWords;
        std::vector<Step> steps;
    };
    // Words are committed up to the smaller of two counts: the leading words shared with the
    // previous partial, and the new word count less the tail. In the second case three words are
    // shared and 5 - 2 = 3, so three are committed. With a tail of 8 and eight words nothing is,
    // even though the text repeats. Committed text takes its spelling and spacing from the newer
    // partial.
    const std::vector<Case> cases{
        {"the first partial commits nothing", 2, {{"hello there world", "", "hello there world"}}},
        {"shared words outside the tail", 2,
         {{"one two three four", "", "one two three four"}, {"one two three five six", "one two three ", "five six"}}},
        {"the tail is never committed", 8,
         {{"a b c d e f g h", "", "a b c d e f g h"}, {"a b c d e f g h", "", "a b c d e f g h"}}},
        {"white space after the last committed word is committed", 1,
         {{"alpha  beta gamma", "", "alpha  beta gamma"}, {"alpha  beta\n\tdelta", "alpha  beta\n\t", "delta"}}},
        {"a changed word stops the shared run", 1,
         {{"one two three", "", "one two three"}, {"one TWO three four", "one ", "TWO three four"}}},
        {"words compare by canonical equivalence", 1,
         {{"caf\u00E9 au lait", "", "caf\u00E9 au lait"}, {"cafe\u0301 au lait noir", "cafe\u0301 au lait ", "noir"}}},
        {"trimmed before comparing", 1, {{"  x y z\n", "", "x y z"}, {" x y z w ", "x y z ", "w"}}},
        {"a blank partial keeps the previous one", 1,
         {{"one two", "", "one two"}, {" \n ", "", ""}, {"one two three", "one two ", "three"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, since the last partial is remembered and would leak into
        // the next one.
        StablePartialTranscript stable(4096, c.tailWords);
        for (const auto& step : c.steps) {
            const auto shown = stable.update(step.partial);
            if (step.committed.empty() && step.tentative.empty()) {
                EXPECT_FALSE(shown);
                continue;
            }
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->committed, step.committed);
            EXPECT_EQ(shown->tentative, step.tentative);
            EXPECT_EQ(shown->hypothesis, shown->text());
        }
    }
}

TEST(StablePartialTranscript, ShortensLongPartialsFromTheFront) {
    StablePartialTranscript stable(4096, 8);
    std::string earlier;
    for (int i = 0; i < 500; ++i) earlier += "word" + std::to_string(i % 10) + " ";
    ASSERT_TRUE(stable.update(earlier));

    // The text is 5000 characters of five-letter words. The ellipsis and a space use 2 of the 4096
    // allowed, so the last 4094 are kept and the first 906 go. As 906 is a multiple of 6, the cut
    // falls at the start of a word.
    std::string longer(5000, 'a');
    for (std::size_t i = 5; i < longer.size(); i += 6) longer[i] = ' ';
    const auto shown = stable.update(longer);
    ASSERT_TRUE(shown);
    // The limit counts graphemes, not bytes: the ellipsis counts as one although it takes three
    // bytes in UTF-8.
    EXPECT_EQ(Text::graphemeCount(shown->hypothesis), 4096u);
    EXPECT_EQ(shown->hypothesis, "\u2026 " + longer.substr(5000 - 4094));
    EXPECT_EQ(shown->committed, "");  // its first word is now the ellipsis

    // A text of exactly the limit stays whole.
    StablePartialTranscript exact(64, 1);
    const std::string sixtyFour(64, 'b');
    EXPECT_EQ(exact.update(sixtyFour)->hypothesis, sixtyFour);
}

TEST(StablePartialTranscript, ClampsItsSettings) {
    const StablePartialTranscript small(10, 0);
    // Out-of-range settings are pulled in silently: a limit of 10 becomes 64, a tail of 0 becomes
    // 1, and 100000 becomes 16384.
    EXPECT_EQ(small.limit(), 64);
    EXPECT_EQ(small.tailWords(), 1);
    EXPECT_EQ(StablePartialTranscript(100000, 8).limit(), 16384);
    EXPECT_EQ(StablePartialTranscript(4096, 8).previous(), "");
}

TEST(HyperEngineReconcile, PlansTheRace) {
    using enum SpeechToTextBackend;
    using List = std::vector<SpeechToTextBackend>;
    struct Case {
        List desired, current, add, drop;
        bool changes;
    };
    // Engines to add keep the desired order, and engines to drop are those no longer desired. A
    // mere change of order, as in the second case, is no membership change. Duplicates are not
    // merged, so whisper listed twice is added twice.
    const std::vector<Case> cases{
        {{whisper, parakeet}, {parakeet, nemotron}, {whisper}, {nemotron}, true},
        {{parakeet, whisper}, {whisper, parakeet}, {}, {}, false},
        {{}, {nemotron}, {}, {nemotron}, true},
        {{nemotron}, {}, {nemotron}, {}, true},
        {{whisper, whisper}, {}, {whisper, whisper}, {}, true},
    };
    for (const auto& c : cases) {
        const auto plan = HyperEngineReconcile::plan(c.desired, c.current);
        EXPECT_EQ(plan.order, c.desired);
        EXPECT_EQ(plan.add, c.add);
        EXPECT_EQ(plan.drop, c.drop);
        EXPECT_EQ(plan.hasMembershipChange(), c.changes);
    }
}

TEST(LatestGenerationGate, AcceptsOnlyTheNewestUninvalidatedWork) {
    LatestGenerationGate gate;
    EXPECT_EQ(gate.begin(), 1u);
    EXPECT_TRUE(gate.accepts(1));
    gate.invalidate();
    EXPECT_FALSE(gate.accepts(1));
    // The number skips from 1 to 3 because invalidating moves the count on as well, so late work
    // holding an old number cannot match new work.
    EXPECT_EQ(gate.begin(), 3u);
    const auto newer = gate.begin();
    EXPECT_FALSE(gate.accepts(3));
    EXPECT_TRUE(gate.accepts(newer));
}

}  // namespace
using namespace dictation_StablePartialTranscriptTests;
}  // namespace quorlane
