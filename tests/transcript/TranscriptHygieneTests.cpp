/*
 * Pins down how raw speech-to-text output is cleaned: text without speech becomes absent, known
 * tags are cut out, stock phrases are dropped on request, repeated words are collapsed and
 * hesitation sounds are removed. Tables pair an input with its exact expected text, and the input
 * is printed when a case fails. The collapse is also compared with a slow, literal version kept
 * here, on generated lines, so a faster algorithm has to agree with the plain reading of the rule.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "transcript/TranscriptHygiene.hpp"

namespace quorlane {
namespace transcript_TranscriptHygieneTests {

using TranscriptHygiene::collapseRepeatedWords;
using TranscriptHygiene::defaultSpeakingFillers;
using TranscriptHygiene::removeSpeakingFillers;
using TranscriptHygiene::sanitized;

// The flag decides only about stock phrases, so text with no speech in it must be absent under
// both values. The last entry shows that two tags with spaces and a CR LF between them still add
// up to nothing.
TEST(TranscriptHygiene, NonSpeechIsAbsentWithEitherFlag) {
    for (const std::string text : {"", "   ", "...", "[BLANK_AUDIO]", "(music)", "[Blank Audio]", "\u266A Music \u266A",
                                   "\u266B instrumental \u266B", "<silence>", "[ pause ] \r\n (NOISE)"}) {
        EXPECT_EQ(sanitized(text, TranscriptHygiene::StockPhrases::keep), std::nullopt) << text;
        EXPECT_EQ(sanitized(text, TranscriptHygiene::StockPhrases::drop), std::nullopt) << text;
        EXPECT_TRUE(TranscriptHygiene::isNonSpeechArtifact(text, TranscriptHygiene::StockPhrases::keep)) << text;
    }
}

TEST(TranscriptHygiene, TagsAreReplacedBySpaceInsideAndByNothingAtBoundaries) {
    // A cut tag leaves one space between words, even where the input had none, as in
    // "Hello[MUSIC]world". Next to a line break it leaves nothing, so "Hello\n[MUSIC] world" keeps
    // just the break. Brackets alone do not make a tag: "[laughter]" and "[blank-audio]" stay, and
    // so do lyrics between note signs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello [BLANK_AUDIO] world", "Hello world"},
        {"[MUSIC] [NOISE] Hello", "Hello"},
        {"Hello [MUSIC]", "Hello"},
        {"Hello[MUSIC]world", "Hello world"},
        {"Hello\n[MUSIC] world", "Hello\nworld"},
        {"Hello\r\n[MUSIC] world", "Hello\r\nworld"},  // CR LF is a line break too
        {"Hello [MUSIC]\u2028world", "Hello\u2028world"},
        {"[laughter] ok", "[laughter] ok"},
        {"[blank-audio]", "[blank-audio]"},
        {"\u266A la la la \u266A", "\u266A la la la \u266A"},
        {"  caf\u00E9  ", "caf\u00E9"},
        {"Say\t(typing)\tit", "Say it"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(sanitized(input, TranscriptHygiene::StockPhrases::keep), expected) << input;
}

TEST(TranscriptHygiene, FillerPhrasesDropOnlyWithTheFlag) {
    EXPECT_EQ(sanitized("Thank you.", TranscriptHygiene::StockPhrases::drop), std::nullopt);
    EXPECT_EQ(sanitized("Thank you.", TranscriptHygiene::StockPhrases::keep), "Thank you.");
    // The whole text has to be a stock phrase. One that merely starts like it is real speech and
    // stays.
    EXPECT_EQ(sanitized("Thank you for the help", TranscriptHygiene::StockPhrases::drop), "Thank you for the help");
    EXPECT_EQ(sanitized("Bye!", TranscriptHygiene::StockPhrases::drop), std::nullopt);
    EXPECT_EQ(sanitized("you", TranscriptHygiene::StockPhrases::drop), std::nullopt);
    // The tag must not shield the phrase: what remains after cutting it is compared, so this text
    // is absent although it is longer than the phrase.
    EXPECT_EQ(sanitized("[MUSIC] Thanks for watching, everyone!", TranscriptHygiene::StockPhrases::drop), std::nullopt);
}

TEST(TranscriptHygiene, NormalizedFormKeepsRunsOfLettersAndDigits) {
    EXPECT_EQ(TranscriptHygiene::normalize("Thank you, everyone!"), "thank you everyone");
    // An apostrophe separates runs like any other punctuation, so one spoken word can turn into
    // two here.
    EXPECT_EQ(TranscriptHygiene::normalize("don't"), "don t");
    EXPECT_EQ(TranscriptHygiene::normalize("  "), "");
    // Canonically equivalent spellings share one form.
    EXPECT_EQ(TranscriptHygiene::normalize("Cafe\u0301 OK"), TranscriptHygiene::normalize("caf\u00E9 ok"));
}

TEST(TranscriptHygiene, CollapsesRepeatedWordsAndPhrases) {
    struct Case {
        std::string text;
        // Longest phrase, counted in words, that may be compared with the words after it. Zero and
        // negative values behave like 1, as the "x x" cases show.
        int maxPhrase;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"I I I think", 3, "I think"},
        {"the the cat", 3, "the cat"},
        {"Hello. Hello.", 3, "Hello. Hello."},
        {"I mean I mean it", 2, "I mean it"},
        {"I mean I mean it", 1, "I mean I mean it"},
        {"a b a b a b", 3, "a b"},
        {"a  b c c", 3, "a b c"},
        {"  single  ", 3, "  single  "},
        {"one\n\ntwo two", 3, "one\n\ntwo"},
        {"go\ngo", 3, "go\ngo"},
        {"the the.", 3, "the"},
        {"no, no", 3, "no,"},
        {"the THE The end", 3, "the end"},
        {"x x", 0, "x"},
        {"x x", -4, "x"},
        {"... ...", 3, "... ..."},  // words without letters never repeat
        {"caf\u00E9 cafe\u0301 au lait", 3, "caf\u00E9 au lait"},
        {"go go\r\ngo", 3, "go go\r\ngo"},  // CR LF stays inside its line and its word
    };
    for (const auto& c : cases) EXPECT_EQ(collapseRepeatedWords(c.text, c.maxPhrase), c.expected) << c.text;
}

// The collapse read literally: erase the second occurrence and look again at the same position.
std::string referenceCollapse(const std::string& line, std::size_t longestPhrase) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start < line.size();) {
        const auto end = std::min(line.find(' ', start), line.size());
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // A line of one word or none comes back with its original spaces; longer lines are rebuilt
    // with single spaces.
    if (words.size() < 2) return line;
    // Setting bit 0x20 lower-cases ASCII letters, 'A' (0x41) becoming 'a' (0x61). That is enough
    // for the small vocabulary used below, but not for other scripts.
    auto key = [](const std::string& w) {
        std::string out;
        for (char c : w)
            if (c != '.' && c != ',') out += static_cast<char>(c | 0x20);
        return out;
    };
    std::size_t i = 0;
    while (i < words.size()) {
        bool collapsed = false;
        // Both copies must fit into the words left, hence the half. Longer phrases are tried
        // first, and the test for length >= 1 ends the loop before the unsigned counter could
        // wrap.
        for (std::size_t length = std::min((words.size() - i) / 2, longestPhrase); length >= 1 && !collapsed; --length) {
            bool repeats = true;
            // A period on a word of the first copy blocks the match, while one in the second copy
            // does not: "b. b" stays, "b b." becomes "b".
            for (std::size_t k = 0; k < length && repeats; ++k)
                repeats = words[i + k].back() != '.' && !key(words[i + k]).empty() &&
                          key(words[i + k]) == key(words[i + length + k]);
            if (repeats) {
                // The second copy goes and i stays put, so "a a a" shrinks in two rounds at the
                // same position.
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i + length),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 2 * length));
                collapsed = true;
            }
        }
        if (!collapsed) ++i;
    }
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

TEST(TranscriptHygiene, CollapseMatchesTheLiteralReadingOnRandomTexts) {
    // Few words, in variants of case and punctuation, make repeats and near repeats frequent.
    const char* vocabulary[] = {"a", "A", "b", "b.", "c", "c,", "the", "The"};
    // The fixed seed gives the same texts on each run, so a failure can be reproduced. Unsigned
    // arithmetic wraps by definition.
    unsigned state = 7;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int words = 2 + round % 40;
        for (int w = 0; w < words; ++w) {
            state = state * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat after a
            // short period.
            text += (w ? " " : "") + std::string(vocabulary[(state >> 16) % std::size(vocabulary)]);
        }
        const int longest = 1 + round % 6;
        ASSERT_EQ(collapseRepeatedWords(text, longest), referenceCollapse(text, static_cast<std::size_t>(longest)))
            << text << " / " << longest;
    }
}

TEST(TranscriptHygiene, RemovesSpeakingFillers) {
    // The punctuation after a filler goes with it, but a line break stays: "um\nhello" becomes
    // "\nhello". Only whole words count, so "um2" and "hum" survive.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Um, so uh I think", "so I think"},
        {"Uhhh yes Hmmmm", "yes"},
        {"hum uh-huh m", "hum uh-huh m"},
        {"um\nhello", "\nhello"},
        {"um2 ok", "um2 ok"},
        {"Erm... Ahh, mmmm right", "right"},
        {"", ""},
        {"\n", "\n"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(removeSpeakingFillers(input, defaultSpeakingFillers()), expected) << input;

    // Drawn-out sounds such as "ummm" are removed even with an empty set, so the set is not the
    // only source of fillers.
    const TranscriptHygiene::FillerSet none;
    EXPECT_EQ(removeSpeakingFillers("ummm like", none), "like");
    // The set holds "cafe" plus a combining accent, the text the single-letter form; they must
    // still match.
    const TranscriptHygiene::FillerSet custom{"like", "cafe\u0301"};
    EXPECT_EQ(removeSpeakingFillers("ummm like caf\u00E9 it", custom), "it");
    EXPECT_EQ(defaultSpeakingFillers().size(), 12U);
}

}  // namespace
using namespace transcript_TranscriptHygieneTests;
}  // namespace quorlane
