#include <benchmark/benchmark.h>

#include "base/Json.hpp"
#include "base/NumberText.hpp"

namespace bench_JsonBench {

void BM_ShortestNumberText(benchmark::State& state) {
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorlane::shortestNumberText(v));
        v += 1.37;
    }
}
BENCHMARK(BM_ShortestNumberText);

void BM_ParseJson(benchmark::State& state) {
    const std::string text = R"({"snap": {"enabled": true, "zones": ["halves", "quarters"], "gap": 0}})";
    for (auto _ : state) benchmark::DoNotOptimize(quorlane::parseJson(text));
}
BENCHMARK(BM_ParseJson);

}  // namespace
using namespace bench_JsonBench;
