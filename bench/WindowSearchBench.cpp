#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "search/HashedNgramEmbedding.hpp"
#include "search/SearchRanker.hpp"
#include "search/WindowIndex.hpp"

namespace bench_WindowSearchBench {

using namespace quorlane;

const char* const vocabulary[] = {
    "report", "quarterly", "invoice", "draft", "meeting", "notes", "budget", "review", "inbox", "calendar",
    "project", "roadmap", "design", "build", "failed", "error", "server", "deploy", "release", "ticket",
    "customer", "email", "chart", "sales", "summary", "agenda", "task", "update", "photo", "music",
    "terminal", "editor", "browser", "settings", "network", "profile", "account", "password", "login", "search",
};

std::string sentence(std::mt19937& random, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += vocabulary[pick(random)];
    }
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + ".";
}

// 1,000 windows, each with a title, five tabs and 20 text chunks, embedded by the program's own
// embedding; as built, before the index stores them.
const std::vector<WindowIndexEntry>& builtWindows() {
    static const std::vector<WindowIndexEntry> entries = [] {
        std::mt19937 random(42);
        HashedNgramEmbedding embedding;
        std::vector<WindowIndexEntry> out;
        const auto now = std::chrono::system_clock::now();
        for (std::uint32_t id = 1; id <= 1000; ++id) {
            WindowIndexEntry e;
            e.ref.windowID = id;
            e.ref.appName = "App" + std::to_string(id % 37);
            e.ref.title = sentence(random, 5);
            e.ref.frame = {{0, 0}, {1200, 800}};
            std::vector<EmbeddingView> views;
            views.push_back({EmbeddingView::Kind::title, embedding.embed(e.ref.appName + " \u2014 " + *e.ref.title, {})});
            for (int t = 0; t < 5; ++t) {
                e.tabs.push_back(TabInfo{id, t, sentence(random, 3), t == 0});
                views.push_back({EmbeddingView::Kind::tab, embedding.embed(e.tabs.back().title, {})});
            }
            for (int c = 0; c < 20; ++c) {
                const auto text = sentence(random, 8);
                e.vurText += (c ? "\n" : "") + text;
                views.push_back({EmbeddingView::Kind::sentence, embedding.embed(text, {})});
            }
            e.embeddings = WindowEmbeddings(std::move(views));
            e.lastSeen = now - std::chrono::seconds(id);
            e.contentHash = WindowIndex::contentHash(e.ref, e.vurText, e.description, e.tabs);
            out.push_back(std::move(e));
        }
        return out;
    }();
    return entries;
}

// The same windows as the runtime ranks them: read back from the index, which folded their texts.
const std::vector<WindowIndexEntry>& indexedWindows() {
    static const std::vector<WindowIndexEntry> entries = WindowIndex(builtWindows()).entries();
    return entries;
}

void rankThousand(benchmark::State& state, const std::vector<WindowIndexEntry>& entries) {
    HashedNgramEmbedding embedding;
    const std::string query = "quarterly budget review";
    const auto queryVector = embedding.embed(query, {});
    const SearchRanker ranker(SearchRanker::runtimeWeights, SearchRanker::runtimeRecencyHalfLife);
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ranker.rankDetailed(query, queryVector, entries, now, 8));
}

// Goal: under 5 ms per query on one core. Measured (ci build, -O1, one pinned core of a machine busy
// with other builds, CPU time): before, 128-dimension embedding compared element by element:
// 7.2-7.8 ms; after, 512 dimensions compared by each view's non-zero elements: 4.4-5.3 ms
// (about 2 ms of it folding the windows' texts for the exact and lexical signals).
// Then the index folds the texts as it stores an entry (same core, machine at a load of 22 on 8
// cores, CPU time): before 7.3 ms, after 4.8 ms; entries that skip the index 7.8 ms. On a quiet
// machine: 2.9 ms, and 4.5 ms for entries that skip the index.
void BM_RankThousandWindows(benchmark::State& state) { rankThousand(state, indexedWindows()); }
BENCHMARK(BM_RankThousandWindows)->Unit(benchmark::kMillisecond);

// Entries that did not come through the index are folded at every query.
void BM_RankThousandWindows_Unindexed(benchmark::State& state) { rankThousand(state, builtWindows()); }
BENCHMARK(BM_RankThousandWindows_Unindexed)->Unit(benchmark::kMillisecond);

void BM_EmbedSentence(benchmark::State& state) {
    HashedNgramEmbedding embedding;
    const std::string text = "The quarterly budget review meeting moved to Thursday afternoon.";
    for (auto _ : state) benchmark::DoNotOptimize(embedding.embed(text, {}));
}
BENCHMARK(BM_EmbedSentence)->Unit(benchmark::kMicrosecond);

}  // namespace
using namespace bench_WindowSearchBench;
