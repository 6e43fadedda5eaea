#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "transcript/TranscriptArbiter.hpp"
#include "transcript/TranscriptChooserState.hpp"
#include "transcript/TranscriptCompletenessAnalyzer.hpp"
#include "transcript/TranscriptConsensusComposer.hpp"
#include "transcript/TranscriptHygiene.hpp"
#include "transcript/WordDiff.hpp"

namespace bench_TranscriptAnalysisBench {

using namespace quorlane;

// Three engines' transcripts of one long dictation (about 30 minutes of speech): the same words,
// each engine with its own slips, dashes, number spellings and punctuation.
struct Transcripts {
    std::vector<std::string> texts;
};

std::string transcript(std::size_t words, unsigned engine) {
    static const std::vector<std::string> vocabulary = {
        "the",      "meeting", "starts", "at",      "nine",   "and",      "we",      "review",  "the",
        "budget",   "for",     "twenty", "five",    "teams",  "e-mail",   "me",      "the",     "notes",
        "caf\u00E9", "project", "is",     "on",      "track,", "really.",  "Okay",    "so",      "next",
        "deadline", "Friday",  "one",    "hundred", "people", "will",     "attend",  "um",      "well",
    };
    unsigned state = 12345;  // the same speech for every engine
    unsigned slips = 977 * (engine + 1);
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        state = state * 1103515245u + 12345u;
        slips = slips * 1664525u + 1013904223u;
        std::string word = vocabulary[(state >> 16) % vocabulary.size()];
        const unsigned slip = (slips >> 24) % 100;
        if (engine > 0 && slip < 2) continue;                          // a dropped word
        if (engine > 0 && slip < 4) word = vocabulary[(slips >> 8) % vocabulary.size()];  // a misheard word
        if (engine == 1 && word == "e-mail") word = "email";
        if (engine == 2 && word == "twenty") word = "20";
        if (engine == 2 && word == "Okay") word = "OK,";
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

const std::vector<TranscriptCandidate>& candidates(std::size_t words) {
    static std::vector<TranscriptCandidate> long3;
    static std::vector<TranscriptCandidate> short3;
    auto& target = words > TranscriptConsensusComposer::maximumAlignedWords ? long3 : short3;
    if (target.empty()) {
        const std::array backends{SpeechToTextBackend::whisper, SpeechToTextBackend::parakeet,
                                  SpeechToTextBackend::nemotron};
        for (unsigned e = 0; e < 3; ++e)
            target.push_back({backends[e], transcript(words, e), 1.0 + e, std::nullopt, std::nullopt});
    }
    return target;
}

void BM_ArbiterAnalyze_3Engines5000Words(benchmark::State& state) {
    const auto& c = candidates(5000);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptArbiter::analyze(c));
}
BENCHMARK(BM_ArbiterAnalyze_3Engines5000Words)->Unit(benchmark::kMillisecond);

void BM_ConsensusCompose_3Engines5000Words(benchmark::State& state) {
    const auto& c = candidates(5000);
    const auto assessments = TranscriptCompletenessAnalyzer::assess(c);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptConsensusComposer::compose(c, assessments));
}
BENCHMARK(BM_ConsensusCompose_3Engines5000Words)->Unit(benchmark::kMillisecond);

// The longest transcripts the composer aligns.
void BM_ConsensusCompose_3Engines512Words(benchmark::State& state) {
    const auto& c = candidates(TranscriptConsensusComposer::maximumAlignedWords);
    const auto assessments = TranscriptCompletenessAnalyzer::assess(c);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptConsensusComposer::compose(c, assessments));
}
BENCHMARK(BM_ConsensusCompose_3Engines512Words)->Unit(benchmark::kMillisecond);

// Goal: a diff with the chooser's options under 50 ms for 5,000 words. Measured (ci build, -O1, one
// pinned core of a busy machine, CPU time), before / after storing table rows sixteen cells at a
// time and coding ASCII runs without normalising them:
//   chooser options 75.8 / 39.6 ms, spacing only 74.6 / 45.3 ms, numbers only 51.4 / 29.2 ms,
//   plain 8.9 / 6.2 ms, the chooser's rows for three engines (two diffs) 170 / 93.5 ms.
void wordDiff(benchmark::State& state, WordDiff::Options options) {
    const auto& c = candidates(5000);
    for (auto _ : state) benchmark::DoNotOptimize(WordDiff::diff(c[0].text, c[1].text, options));
}

void BM_WordDiff_5000Words_ChooserOptions(benchmark::State& state) {
    wordDiff(state, WordDiff::ignoreSpacingAndDashes | WordDiff::ignoreNumberFormatting);
}
BENCHMARK(BM_WordDiff_5000Words_ChooserOptions)->Unit(benchmark::kMillisecond);

void BM_WordDiff_5000Words_SpacingOnly(benchmark::State& state) { wordDiff(state, WordDiff::ignoreSpacingAndDashes); }
BENCHMARK(BM_WordDiff_5000Words_SpacingOnly)->Unit(benchmark::kMillisecond);

void BM_WordDiff_5000Words_NumbersOnly(benchmark::State& state) { wordDiff(state, WordDiff::ignoreNumberFormatting); }
BENCHMARK(BM_WordDiff_5000Words_NumbersOnly)->Unit(benchmark::kMillisecond);

void BM_WordDiff_5000Words_Plain(benchmark::State& state) { wordDiff(state, {}); }
BENCHMARK(BM_WordDiff_5000Words_Plain)->Unit(benchmark::kMillisecond);

// The chooser's rows for three engines: each candidate against the reference.
void BM_WordDiff_ChooserRows_3Engines5000Words(benchmark::State& state) {
    const auto& c = candidates(5000);
    const auto options = WordDiff::ignoreSpacingAndDashes | WordDiff::ignoreNumberFormatting;
    for (auto _ : state)
        for (std::size_t k = 1; k < c.size(); ++k) benchmark::DoNotOptimize(WordDiff::diff(c[0].text, c[k].text, options));
}
BENCHMARK(BM_WordDiff_ChooserRows_3Engines5000Words)->Unit(benchmark::kMillisecond);

// The chooser's rows as its panel renders them: the first row cleaned once, the two comparisons
// at the same time on the shared pool. Wall time is what the user waits for. Measured on a machine at
// a load of 22 on 8 cores, one after the other: the two diffs in a row 653 ms, the chooser's rows
// 468 ms. On a quiet machine (load 1): one diff 34 ms, the two in a row 72 ms; the chooser's rows
// 44 ms with every core free, 50 ms on two pinned cores, 81 ms on one. The release build (-O3), as
// the program ships: one diff 27-32 ms, the chooser's rows 28-34 ms on two cores or more, 60 ms on one.
void BM_ChooserStateRows_3Engines5000Words(benchmark::State& state) {
    const auto& c = candidates(5000);
    std::vector<TranscriptGroup> groups;
    for (const auto& candidate : c) {
        TranscriptGroup group;
        group.backends = {candidate.backend};
        group.text = candidate.text;
        groups.push_back(std::move(group));
    }
    const TranscriptChooserState chooser(std::move(groups), {}, std::nullopt, std::nullopt, {});
    for (auto _ : state) benchmark::DoNotOptimize(chooser.diffs());
}
BENCHMARK(BM_ChooserStateRows_3Engines5000Words)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chooser's repeated-word collapse over a long line with stutters ("the the", "I mean I mean").
// Before, erasing repeats from the middle of the line: 2.85 s (as reported for 80,000 words);
// after, a window that refills from the input: 31 ms.
void BM_CollapseRepeatedWords_80000Words(benchmark::State& state) {
    static const std::string text = [] {
        std::string out = transcript(80000, 1);
        std::string stuttered;
        std::size_t word = 0;
        for (std::size_t start = 0; start < out.size();) {
            const auto end = std::min(out.find(' ', start), out.size());
            const auto piece = out.substr(start, end - start);
            stuttered += (stuttered.empty() ? "" : " ") + piece;
            if (++word % 7 == 0) stuttered += " " + piece;
            start = end + 1;
        }
        return stuttered;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptHygiene::collapseRepeatedWords(text, 3));
}
BENCHMARK(BM_CollapseRepeatedWords_80000Words)->Unit(benchmark::kMillisecond);

}  // namespace
using namespace bench_TranscriptAnalysisBench;
