/*
 * Tests the word-level diff in two ways: tables of texts with the exact segments they must give,
 * and comparisons with a slow second implementation kept here in the Reference namespace. That
 * reference splits each text into tokens, lists which runs of words may count as equal, fills a
 * score table from the ends of the texts backwards, then walks it forwards and emits segments.
 * Equal segments carry the second text's wording, and on a tied score the deletion comes before
 * the insertion. Comparing segments exactly therefore checks these choices too, not just the
 * amount of text matched. The random inputs come from fixed seeds, so each run sees the same
 * texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "base/Text.hpp"
#include "transcript/TranscriptNumberNormalizer.hpp"
#include "transcript/WordDiff.hpp"

namespace quorlane::WordDiff {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of Segment
// itself and not in the nested test namespace. Failed comparisons then show the operation and the
// quoted text.
void PrintTo(const Segment& s, std::ostream* os) { *os << enumName(s.op) << " '" << s.text << "'"; }

namespace transcript_WordDiffTests {

const Options none{};
const Options spacing = ignoreSpacingAndDashes;
const Options numbers = ignoreNumberFormatting;
const Options both = ignoreSpacingAndDashes | ignoreNumberFormatting;

Segment eq(std::string text) { return {Op::equal, std::move(text)}; }
Segment ins(std::string text) { return {Op::insert, std::move(text)}; }
Segment del(std::string text) { return {Op::delete_, std::move(text)}; }

// One row of a table test: the segments must match in number, order and text, including the case
// and punctuation of the second text.
struct DiffCase {
    std::string first;
    std::string second;
    Options options;
    std::vector<Segment> segments;
};

// The send pair runs under all four option sets. Without options only "send the", "to" and
// "people." match; spacing adds e-mail/email, numbers adds "twenty one"/21, and both together
// leave a single equal segment.
TEST(WordDiff, WorkedExamples) {
    const std::string send = "Send the e-mail to twenty one people";
    const std::string sendTo = "send the email to 21 people.";
    const std::vector<DiffCase> cases = {
        {"the cat sat", "the dog sat", none, {eq("the"), del("cat"), ins("dog"), eq("sat")}},
        {"one two", "two one", none, {del("one"), eq("two"), ins("one")}},
        {send, sendTo, none,
         {eq("send the"), del("e-mail"), ins("email"), eq("to"), del("twenty one"), ins("21"), eq("people.")}},
        {send, sendTo, spacing, {eq("send the email to"), del("twenty one"), ins("21"), eq("people.")}},
        {send, sendTo, numbers, {eq("send the"), del("e-mail"), ins("email"), eq("to 21 people.")}},
        {send, sendTo, both, {eq("send the email to 21 people.")}},
        {"I can not go", "I cannot go", spacing, {eq("I cannot go")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff(c.first, c.second, c.options), c.segments) << c.first << " | " << c.second << " | " << c.options.rawValue;
}

TEST(WordDiff, EdgeCases) {
    const std::vector<DiffCase> cases = {
        {"", "", both, {}},
        {"", "a b", none, {ins("a b")}},
        {" a  b ", "", spacing, {del("a b")}},
        {"Hello,", "hello", none, {eq("hello")}},
        {"hello ... world", "hello ... world", none, {eq("hello ... world")}},
        {"hello ... world", "hello !!! world", numbers, {eq("hello !!! world")}},
        {"hello ... world", "hello ... world", spacing, {eq("hello"), del("..."), ins("..."), eq("world")}},
        {"\u2014", "\u2014", spacing, {del("\u2014"), ins("\u2014")}},
        {"a \u2014 b", "a \u2014 b", spacing, {eq("a \u2014 b")}},
        {"e \u2014 mail", "email", spacing, {eq("email")}},
        {"E-Mail", "e mail", spacing, {eq("e mail")}},
        {"some, thing", "something", spacing, {del("some, thing"), ins("something")}},
        {"some thing,", "something", spacing, {eq("something")}},
        {"three point five", "3.5", numbers, {eq("3.5")}},
        {"the first one", "the 1st one", numbers, {eq("the 1st one")}},
        {"nine thirty", "9:30", numbers, {del("nine thirty"), ins("9:30")}},
        {"hello\r\nworld", "hello world", none, {eq("hello world")}},
        {"caf\u00E9 au lait", "cafe\u0301 au lait", none, {eq("cafe\u0301 au lait")}},
        {"caf\u00E9-au-lait", "CAFE\u0301 AU LAIT", spacing, {eq("CAFE\u0301 AU LAIT")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff(c.first, c.second, c.options), c.segments) << c.first << " | " << c.second << " | " << c.options.rawValue;
}

TEST(WordDiff, RunsJoinUpToSixWordsAndNumbersUpToTwenty) {
    EXPECT_TRUE(areEqual("a b c d e f", "abcdef", spacing));
    // Seven words are one more than a joined run may hold, so no single run can cover "abcdefg".
    EXPECT_FALSE(areEqual("a b c d e f g", "abcdefg", spacing));
    // Exactly twenty words: 2 for the trillion, 4 for the billions, 5 for the millions, 5 for the
    // thousands and 4 for the rest, giving 1,101,101,101,101.
    const std::string twenty =
        "one trillion one hundred one billion one hundred and one million one hundred and one thousand one hundred and one";
    EXPECT_TRUE(areEqual(twenty, "1101101101101", numbers));
    // The extra "one" makes twenty-one words, so at least one word stays unmatched.
    EXPECT_FALSE(areEqual("one " + twenty, "1101101101101", numbers));
    EXPECT_TRUE(areEqual("", "", none));
    EXPECT_FALSE(areEqual("", "a", both));
}

// The sample has words separated by single spaces, so joining the matched words again gives back
// the input exactly. Its "--" has no letters to match on and needs a neighbour when spacing is
// ignored.
TEST(WordDiff, IdenticalTextsAreOneEqualSegment) {
    const std::string text = "Well, it's 3.5 e-mails -- or \"so\" (roughly)!";
    for (const auto options : {none, numbers, spacing, both}) {
        const auto segments = diff(text, text, options);
        ASSERT_EQ(segments.size(), 1U) << options.rawValue;
        EXPECT_EQ(segments[0], eq(text));
    }
}

// ---- A straightforward rendering of the diff, cell by cell, to check the fast one against ----------

namespace Reference {

bool isDash(char32_t cp) { return cp == 0x2D || (cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212; }

// Every code point must be a dash, so a dash carrying a combining mark does not count as one.
bool characterIsDash(const std::string& character) {
    for (const char32_t cp : Text::codePoints(character))
        if (!isDash(cp)) return false;
    return true;
}

bool characterBlocksJoin(const std::string& character) {
    for (const char32_t cp : Text::codePoints(character))
        if (Text::isPunctuation(cp) && !isDash(cp)) return true;
    return false;
}

// A word in three forms: raw is what gets emitted, key is compared word for word, and flexibleKey
// is compared after joining. The flags say whether the word may be glued to its neighbour on
// either side.
struct Token {
    std::string raw;
    std::string key;
    std::string flexibleKey;
    bool blocksJoinBefore;
    bool blocksJoinAfter;
    bool isDashOnly;
};

std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    for (const auto& piece : Text::splitOnWhitespace(text)) {
        Token t;
        t.raw = piece.text;
        // A word made only of punctuation ends up with an empty key but stays in the list, so it
        // still takes part in the diff.
        t.key = Text::nfc(Text::trimmed(Text::lowercased(t.raw), [](char32_t cp) { return Text::isPunctuation(cp); }));
        std::string flexible;
        for (const auto& c : Text::graphemes(t.key))
            if (!characterIsDash(c.text)) flexible += c.text;
        // Dropping a dash can bring together characters that compose, so the result is normalized
        // again.
        t.flexibleKey = Text::nfc(flexible);
        const auto characters = Text::graphemes(t.raw);
        // Edges are read from the raw word because the key has already lost its outer punctuation.
        // front() and back() need at least one character, so the split must not yield empty
        // pieces.
        t.blocksJoinBefore = characterBlocksJoin(characters.front().text);
        t.blocksJoinAfter = characterBlocksJoin(characters.back().text);
        t.isDashOnly = std::all_of(characters.begin(), characters.end(), [](const auto& c) { return characterIsDash(c.text); });
        out.push_back(std::move(t));
    }
    return out;
}

// Only boundaries inside the run matter; the front of its first word and the back of its last are
// free. So "some thing," can join into "something", while the comma in "some, thing" prevents it.
bool innerBoundaryBlocked(const std::vector<Token>& t, std::size_t start, std::size_t count) {
    if (count > 1 && t[start].blocksJoinAfter) return true;
    for (std::size_t k = start + 1; k < start + count; ++k) {
        if (t[k].blocksJoinBefore) return true;
        if (k + 1 < start + count && t[k].blocksJoinAfter) return true;
    }
    return false;
}

std::optional<std::string> flexibleSpanKey(const std::vector<Token>& t, std::size_t start, std::size_t count) {
    if (count == 0 || innerBoundaryBlocked(t, start, count)) return std::nullopt;
    std::string joined;
    for (std::size_t k = start; k < start + count; ++k) {
        if (t[k].flexibleKey.empty() && !t[k].isDashOnly) return std::nullopt;
        joined += t[k].flexibleKey;
    }
    // A run of nothing but dashes has no key, otherwise any two such runs would match.
    if (joined.empty()) return std::nullopt;
    return Text::nfc(joined);
}

// Lists each run starting here that reads as a number, as its word count and canonical value.
// Several lengths can qualify, and all are kept so that the table can choose between them. The
// start must lie within the tokens, or the unsigned subtraction wraps.
std::vector<std::pair<int, std::string>> numberSpans(const std::vector<Token>& t, std::size_t start) {
    std::vector<std::pair<int, std::string>> out;
    for (std::size_t count = 1; count <= std::min<std::size_t>(20, t.size() - start); ++count) {
        if (innerBoundaryBlocked(t, start, count)) continue;
        std::string joined;
        for (std::size_t k = start; k < start + count; ++k) joined += (k > start ? " " : "") + t[k].raw;
        if (auto value = TranscriptNumberNormalizer::canonicalValue(joined))
            out.emplace_back(static_cast<int>(count), *value);
    }
    return out;
}

using Match = std::tuple<int, int, int>;  // aCount, bCount, score

// Decides between matches that reach the same total. One word against one word comes first
// whatever its score, then the higher score, then more words in total, then more from the first
// text. For example, (2,1,2) goes before (1,2,2) through that last rule.
bool matchOrder(const Match& x, const Match& y) {
    const auto [xa, xb, xs] = x;
    const auto [ya, yb, ys] = y;
    const bool xOne = xa == 1 && xb == 1;
    const bool yOne = ya == 1 && yb == 1;
    if (xOne != yOne) return xOne;
    if (xs != ys) return xs > ys;
    if (xa + xb != ya + yb) return xa + xb > ya + yb;
    if (xa != ya) return xa > ya;
    return xb > yb;
}

struct Emitted {
    std::vector<Segment> segments;
    // Neighbouring pieces with the same operation merge with one space, which also reduces the
    // original whitespace between words to single spaces.
    void emit(Op op, const std::string& text) {
        if (!segments.empty() && segments.back().op == op) segments.back().text += " " + text;
        else segments.push_back({op, text});
    }
};

std::vector<Segment> diff(std::string_view first, std::string_view second, Options options) {
    const auto a = tokens(first);
    const auto b = tokens(second);
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    const bool useSpacing = options.contains(ignoreSpacingAndDashes);
    const bool useNumbers = options.contains(ignoreNumberFormatting);
    Emitted out;
    // Cell [x][y] holds the best score for the words from x and y to the ends. The extra row and
    // column of zeros stand for an exhausted text, so lookups past the last word need no special
    // case.
    std::vector<std::vector<int>> table(n + 1, std::vector<int>(m + 1, 0));
    std::size_t i = 0;
    std::size_t j = 0;

    if (!useSpacing && !useNumbers) {
        for (std::size_t x = n; x-- > 0;)
            for (std::size_t y = m; y-- > 0;)
                table[x][y] = a[x].key == b[y].key ? table[x + 1][y + 1] + 1 : std::max(table[x + 1][y], table[x][y + 1]);
        while (i < n && j < m) {
            if (a[i].key == b[j].key) {
                out.emit(Op::equal, b[j].raw);
                ++i, ++j;
            } else if (table[i + 1][j] < table[i][j + 1]) {
                // Inserts only if skipping a word of the second text scores strictly better. For
                // "one two" against "two one" both skips score 1, so "one" is deleted first and
                // "two" is kept.
                out.emit(Op::insert, b[j++].raw);
            } else {
                out.emit(Op::delete_, a[i++].raw);
            }
        }
    } else {
        // Without number matching these lists stay empty, and the loops over them in matches add
        // nothing.
        std::vector<std::vector<std::pair<int, std::string>>> spansA(n), spansB(m);
        if (useNumbers) {
            for (std::size_t x = 0; x < n; ++x) spansA[x] = numberSpans(a, x);
            for (std::size_t y = 0; y < m; ++y) spansB[y] = numberSpans(b, y);
        }
        auto matches = [&](std::size_t x, std::size_t y) {
            // Spacing and number rules can find the same pair of runs; the set keeps it once.
            std::set<Match> found;
            if (useSpacing) {
                for (std::size_t ac = 1; ac <= std::min<std::size_t>(6, n - x); ++ac) {
                    const auto ka = flexibleSpanKey(a, x, ac);
                    if (!ka) continue;
                    for (std::size_t bc = 1; bc <= std::min<std::size_t>(6, m - y); ++bc) {
                        const auto kb = flexibleSpanKey(b, y, bc);
                        if (kb && !kb->empty() && *kb == *ka)
                            found.insert({static_cast<int>(ac), static_cast<int>(bc), static_cast<int>(std::max(ac, bc))});
                    }
                }
            } else if (a[x].key == b[y].key) {
                // Plain keys are compared only when spacing is off, which is why identical "..."
                // words match with numbers alone but not with spacing.
                found.insert({1, 1, 1});
            }
            for (const auto& [ca, va] : spansA[x])
                for (const auto& [cb, vb] : spansB[y])
                    if (va == vb) found.insert({ca, cb, std::max(ca, cb)});
            std::vector<Match> sorted(found.begin(), found.end());
            std::stable_sort(sorted.begin(), sorted.end(), matchOrder);
            return sorted;
        };
        for (std::size_t x = n; x-- > 0;)
            for (std::size_t y = m; y-- > 0;) {
                int best = std::max(table[x + 1][y], table[x][y + 1]);
                // A match scores the longer side's word count, so "twenty one" against "21" earns
                // 2. With both options the send example totals 1+1+1+1+2+1 = 7.
                for (const auto& [ac, bc, score] : matches(x, y))
                    best = std::max(best, score + table[x + static_cast<std::size_t>(ac)][y + static_cast<std::size_t>(bc)]);
                table[x][y] = best;
            }
        while (i < n && j < m) {
            bool matched = false;
            for (const auto& [ac, bc, score] : matches(i, j)) {
                // Unlike in the plain walk, a possible match may lead to a lower total, so only
                // one that reaches this cell's score is taken. The first in matchOrder wins.
                if (score + table[i + static_cast<std::size_t>(ac)][j + static_cast<std::size_t>(bc)] != table[i][j]) continue;
                std::string words;
                for (int k = 0; k < bc; ++k) words += (k ? " " : "") + b[j + static_cast<std::size_t>(k)].raw;
                out.emit(Op::equal, words);
                i += static_cast<std::size_t>(ac);
                j += static_cast<std::size_t>(bc);
                matched = true;
                break;
            }
            if (matched) continue;
            // No match reached the cell's score, so it came from a skip; the larger neighbour
            // keeps it, with ties going to the deletion.
            if (table[i + 1][j] < table[i][j + 1]) out.emit(Op::insert, b[j++].raw);
            else out.emit(Op::delete_, a[i++].raw);
        }
    }
    // At most one of these two loops has words left, since the walk stops when either text runs
    // out.
    for (; i < n; ++i) out.emit(Op::delete_, a[i].raw);
    for (; j < m; ++j) out.emit(Op::insert, b[j].raw);
    return out.segments;
}

}  // namespace Reference

TEST(WordDiff, MatchesTheCellByCellRenderingOnRandomTexts) {
    const std::vector<std::string> vocabulary = {
        "the", "The", "cat", "sat", "e-mail", "email", "e", "mail", "E-Mail", "-", "\u2014", "--", "...", "!!!", "?",
        "twenty", "one", "twenty-one", "21", "21st", "first", "1st", "three", "point", "five", "3.5", "hundred", "a",
        "and", "minus", "thousand", "can", "not", "cannot", "some", "thing,", "some,", "thing", "(word)", "\"so\"",
        "caf\u00E9", "cafe\u0301", "Hello,", "hello", "x", "y", "x-", "-y", "1,000", "oh", "nine", "9:30"};
    std::mt19937 random(20240611);
    auto pick = [&](std::size_t size) {
        std::vector<std::string> words;
        for (std::size_t k = 0; k < size; ++k) words.push_back(vocabulary[random() % vocabulary.size()]);
        return words;
    };
    auto join = [](const std::vector<std::string>& words) {
        std::string out;
        for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
        return out;
    };
    for (int round = 0; round < 500; ++round) {
        auto a = pick(random() % 15);
        // Half the time the second text is an edit of the first, so runs overlap the way transcripts do.
        std::vector<std::string> b;
        if (random() % 2 == 0) {
            b = a;
            for (int edits = static_cast<int>(random() % 5); edits > 0; --edits) {
                // The position may equal the size, which lets an insertion append; erasing and
                // replacing skip that position.
                const std::size_t at = b.empty() ? 0 : random() % (b.size() + 1);
                switch (random() % 3) {
                    case 0: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), vocabulary[random() % vocabulary.size()]); break;
                    case 1: if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
                    default: if (at < b.size()) b[at] = vocabulary[random() % vocabulary.size()]; break;
                }
            }
        } else {
            b = pick(random() % 15);
        }
        const std::string first = join(a);
        const std::string second = join(b);
        for (const auto options : {none, spacing, numbers, both})
            ASSERT_EQ(diff(first, second, options), Reference::diff(first, second, options))
                << "'" << first << "' | '" << second << "' | " << options.rawValue;
    }
}

TEST(WordDiff, LongTextsMatchTheCellByCellRendering) {
    // Long enough for several 64-bit words per row of the fast standard table.
    std::mt19937 random(7);
    // Nine words over hundreds of positions repeat constantly, so many alignments tie and the
    // tie-breaking is tested heavily.
    const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "twenty", "one", "e-mail", "email", "21"};
    auto text = [&](int count) {
        std::string out;
        for (int k = 0; k < count; ++k) out += (k ? " " : "") + words[random() % words.size()];
        return out;
    };
    const std::string first = text(300);
    const std::string second = text(280);
    EXPECT_EQ(diff(first, second, none), Reference::diff(first, second, none));
    const std::string shortFirst = text(70);
    const std::string shortSecond = text(75);
    // The reference rebuilds its candidate runs for every cell, up to 6 by 6 pairs for spacing
    // alone, so joining is compared on much shorter texts.
    EXPECT_EQ(diff(shortFirst, shortSecond, both), Reference::diff(shortFirst, shortSecond, both));
}

}  // namespace
using namespace transcript_WordDiffTests;
}  // namespace quorlane::WordDiff
