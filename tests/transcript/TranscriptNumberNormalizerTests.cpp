/*
 * Checks that written and spoken numbers reduce to one canonical string, a kind ("cardinal" or
 * "ordinal") followed by the value in digits. Input that is not exactly one number phrase must
 * yield no value rather than a partial one. The same conversion is reached from plain text and
 * from words prepared once and viewed through a span, and both routes must agree. A separate check
 * on a single word tells whether it could begin a phrase.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transcript/TranscriptNumberNormalizer.hpp"

namespace quorlane {
namespace transcript_TranscriptNumberNormalizerTests {

namespace Numbers = TranscriptNumberNormalizer;

struct PhraseCase {
    std::string phrase;
    // Empty when the phrase as a whole is not one number, even if a part of it is.
    std::optional<std::string> value;
};

TEST(TranscriptNumberNormalizer, CanonicalValues) {
    // Scales multiply what precedes them and the parts add up: "one million two hundred thousand"
    // is 1,000,000 + 200 * 1,000 = 1,200,000. Words after "point" are strung together as digits,
    // so "zero point oh five" is 0.05. Trailing zeros and the sign of zero are dropped, giving
    // equal numbers equal strings. Long digit strings are kept exactly, beyond the 64-bit range.
    const std::vector<PhraseCase> cases = {
        // Worked examples.
        {"twenty-one", "cardinal:21"},
        {"twenty one", "cardinal:21"},
        {"21", "cardinal:21"},
        {"twenty-first", "ordinal:21"},
        {"21st", "ordinal:21"},
        {"one hundred and five", "cardinal:105"},
        {"a thousand", "cardinal:1000"},
        {"1,000", "cardinal:1000"},
        {"thousand", "cardinal:1000"},
        {"two thousand and five", "cardinal:2005"},
        {"one million two hundred thousand", "cardinal:1200000"},
        {"5 thousand", "cardinal:5000"},
        {"three point one four", "cardinal:3.14"},
        {"zero point oh five", "cardinal:0.05"},
        {"point twenty five", "cardinal:0.25"},
        {"minus point five", "cardinal:-0.5"},
        {"-0.5", "cardinal:-0.5"},
        {"minus zero", "cardinal:0"},
        {"-0", "cardinal:0"},
        {"3.50", "cardinal:3.5"},
        {"007", "cardinal:7"},
        {"50%", "cardinal:50"},
        {"twelve hundred", std::nullopt},
        {"5 hundred", std::nullopt},
        {"nineteen eighty four", std::nullopt},
        {"twenty twenty", std::nullopt},
        {"one point zero", std::nullopt},
        {"first two", std::nullopt},
        {"thousand million", std::nullopt},
        {"1.2.3", std::nullopt},
        {"3.5th", std::nullopt},
        {"and five", std::nullopt},
        {"minus", std::nullopt},
        // Edge cases.
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"...", std::nullopt},
        {"minus third", "ordinal:-3"},
        {"hundred", "cardinal:100"},
        {"hundredth", "ordinal:100"},
        {"a", std::nullopt},
        {"a hundred", "cardinal:100"},
        {"million thousand", "cardinal:1001000"},
        {"nine trillion trillion", std::nullopt},
        {"nine million trillion", std::nullopt},
        {"9223372036854775807", "cardinal:9223372036854775807"},
        {"123456789012345678901234567890", "cardinal:123456789012345678901234567890"},
        {"1,000th", "ordinal:1000"},
        {"1_000_000", "cardinal:1000000"},
        {"+7", "cardinal:7"},
        {"\u22125", "cardinal:-5"},
        {"1.0", "cardinal:1"},
        {"Twenty-One,", "cardinal:21"},
        {"twenty \u2014 five", "cardinal:25"},
        {"negative four", "cardinal:-4"},
        {"twenty zero", std::nullopt},
        {"ten five", std::nullopt},
        {"zero hundred", std::nullopt},
        {"the five", std::nullopt},
        {"nine thirty", std::nullopt},
        {"9:30", std::nullopt},
        {"two point 5", "cardinal:2.5"},
        {"\u0663", "cardinal:\u0663"},  // Arabic-Indic three keeps its own digit
        {"\u0663 thousand", std::nullopt},  // a digit token in a phrase must be ASCII
        {"one and", std::nullopt},
        {"point", std::nullopt},
        {"one point and", std::nullopt},
        {"third point five", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Numbers::canonicalValue(c.phrase), c.value) << "phrase: " << c.phrase;
}

TEST(TranscriptNumberNormalizer, MayStartNumberPhrase) {
    // True is no promise of a number: "a" can start "a hundred" but has no value alone. "Twenty"
    // is refused although the conversion accepts capitals, so callers must pass lower-cased words.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"twenty-five", true}, {"7th", true}, {"-3", true},      {"million", true}, {"a", true},
        {"minus", true},       {"hundred", true}, {"first", true}, {"+2", true},     {"\u22122", true},
        {"\u0663", true},      {"point", false},  {"and", false}, {"Twenty", false}, {"", false},
        {"cat", false},        {"-\u0301", false},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(Numbers::mayStartNumberPhrase(word), expected) << word;
}

TEST(TranscriptNumberNormalizer, PreparedWordsReadLikeTheirJoinedText) {
    // The hyphen at the end of the first word checks that a number split across two words still
    // reads as 21.
    const std::vector<std::string> words = {"Twenty-", "one", "people", "point", "5", "1st"};
    std::vector<Numbers::PreparedWord> prepared;
    for (const auto& w : words) prepared.push_back(Numbers::prepare(w));
    // Tries each contiguous run, 6 + 5 + 4 + 3 + 2 + 1 = 21 of them, including runs that are no
    // number.
    for (std::size_t start = 0; start < words.size(); ++start)
        for (std::size_t count = 1; start + count <= words.size(); ++count) {
            std::string joined;
            for (std::size_t k = 0; k < count; ++k) joined += (k ? " " : "") + words[start + k];
            // Compares the two routes with each other, not with a fixed value, so two empty
            // results also count as agreement.
            EXPECT_EQ(Numbers::canonicalValue(std::span(prepared).subspan(start, count)), Numbers::canonicalValue(joined))
                << joined;
        }
}

TEST(TranscriptNumberNormalizer, TablesAreSafeOnConcurrentFirstUse) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // nothing is reallocated.
    std::vector<std::optional<std::string>> results(8);
    // t is captured by value because the loop changes it while the threads run.
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = Numbers::canonicalValue("one million two hundred thousand"); });
    // All threads must be joined before the results are read; joining makes their writes visible
    // here.
    for (auto& thread : threads) thread.join();
    for (const auto& r : results) EXPECT_EQ(r, "cardinal:1200000");
}

}  // namespace
using namespace transcript_TranscriptNumberNormalizerTests;
}  // namespace quorlane
