/*
 * Times the text helpers for canonical comparison, regex search and replacement, match folding and
 * grapheme counting on one shared generated text. Each benchmark prepares its inputs before its
 * timed loop, so building the text, decomposing it and compiling the pattern are not measured. The
 * text comes from a fixed seed, which keeps runs comparable.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/Text.hpp"

namespace bench_TextBench {

using quorlane::TextRegex;
namespace Text = quorlane::Text;

// A dictation-sized text of 5,000 words, a fifth of them accented, with some spoken punctuation.
const std::string& fiveThousandWords() {
    // Built on the first call and kept until exit, so the references the benchmarks hold stay
    // valid.
    static const std::string text = [] {
        const std::vector<std::string> vocabulary = {
            "the", "caf\u00E9", "meeting", "comma", "na\u00EFve", "r\u00E9sum\u00E9", "schedule", "period",
            "\u00FCber", "new", "line", "fa\u00E7ade", "tomorrow", "question", "mark", "stra\u00DFe",
            "project", "\u00E9t\u00E9", "notes", "okay", "\U0001F600", "a.b(c)", "deadline", "S\u00E3o",
            "Paulo",
        };
        std::string out;
        unsigned state = 12345;
        for (int i = 0; i < 5000; ++i) {
            // Unsigned arithmetic wraps by definition. The high bits pick the word because the low
            // bits of such a generator repeat quickly: the first state is 3554416254, shifted
            // 54236, modulo 25 words 11, "façade".
            state = state * 1103515245u + 12345u;
            if (i > 0) out += ' ';
            out += vocabulary[(state >> 16) % vocabulary.size()];
        }
        return out;
    }();
    return text;
}

TextRegex triggerMatcher() {
    // Two-word triggers match only where their words happen to fall side by side; "new paragraph"
    // never does, as the vocabulary lacks "paragraph".
    const std::vector<std::string> triggers = {"new paragraph", "question mark", "new line", "a.b(c)",
                                               "caf\u00E9",     "comma",         "period",   "\u00E9t\u00E9"};
    std::string alternation;
    for (const auto& trigger : triggers) {
        if (!alternation.empty()) alternation += '|';
        // Unescaped, the dot in "a.b(c)" would match any character and the parentheses would form
        // a group.
        alternation += TextRegex::escaped(trigger);
    }
    // Lookarounds rather than \b: after the ")" of "a.b(c)" a following space makes no word
    // boundary.
    return TextRegex::compile("(?<![\\p{L}\\p{N}_])(?:" + alternation + ")(?![\\p{L}\\p{N}_])",
                              {.caseInsensitive = true})
        .value();
}

void BM_CanonicallyEqualComposedAndDecomposed(benchmark::State& state) {
    const std::string& composed = fiveThousandWords();
    const std::string decomposed = Text::nfd(composed);
    for (auto _ : state) benchmark::DoNotOptimize(Text::canonicallyEqual(composed, decomposed));
    // Counts the composed text alone, not the longer decomposed one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(composed.size()));
}
BENCHMARK(BM_CanonicallyEqualComposedAndDecomposed);

void BM_CanonicallyEqualBothComposed(benchmark::State& state) {
    const std::string& a = fiveThousandWords();
    std::string b = a;
    // No vocabulary word ends in "x", so the texts differ, and only in their last byte.
    b.back() = 'x';
    for (auto _ : state) benchmark::DoNotOptimize(Text::canonicallyEqual(a, b));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_CanonicallyEqualBothComposed);

void BM_RegexAllMatches(benchmark::State& state) {
    const TextRegex regex = triggerMatcher();
    const std::string& text = fiveThousandWords();
    for (auto _ : state) benchmark::DoNotOptimize(regex.allMatches(text, 4096));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RegexAllMatches);

void BM_RegexReplaceAll(benchmark::State& state) {
    const TextRegex regex = triggerMatcher();
    const std::string& text = fiveThousandWords();
    for (auto _ : state)
        benchmark::DoNotOptimize(regex.replaceAll(text, ",", TextRegex::Replacement::literal, 4096));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RegexReplaceAll);

void BM_MatchFolded(benchmark::State& state) {
    const std::string& text = fiveThousandWords();
    for (auto _ : state) benchmark::DoNotOptimize(Text::matchFolded(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MatchFolded);

void BM_GraphemeCount(benchmark::State& state) {
    const std::string& text = fiveThousandWords();
    for (auto _ : state) benchmark::DoNotOptimize(Text::graphemeCount(text));
    // The rate is in UTF-8 bytes, not graphemes: the emoji counts as four.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GraphemeCount);

}  // namespace
using namespace bench_TextBench;
