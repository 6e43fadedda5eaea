/*
 * Times writing doubles as text, parsing a small settings object, and changing one value in a
 * large JSON text. The JSON texts are built before the timed loops, so only the library calls are
 * measured there.
 */
#include <benchmark/benchmark.h>

#include "base/Json.hpp"
#include "base/NumberText.hpp"
#include "base/JsonTextChange.hpp"

#include <fmt/format.h>

namespace bench_JsonBench {

void BM_ShortestNumberText(benchmark::State& state) {
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorlane::shortestNumberText(v));
        // A new value each pass (0.1, then about 1.47) keeps the loop from timing one number's
        // digits only.
        v += 1.37;
    }
}
BENCHMARK(BM_ShortestNumberText);

void BM_ParseJson(benchmark::State& state) {
    const std::string text = R"({"snap": {"enabled": true, "zones": ["halves", "quarters"], "gap": 0}})";
    for (auto _ : state) benchmark::DoNotOptimize(quorlane::parseJson(text));
}
BENCHMARK(BM_ParseJson);

// A tray change in a config.json that holds many keys of the person's: one pass over them.
void BM_JsonTextChangeManyKeys(benchmark::State& state) {
    std::string text = "{\n";
    for (int64_t i = 0; i < state.range(0); ++i) text += fmt::format("  \"k{:07}\": {},\n", i, i);
    // Last entry without a comma, since every generated line ends in one; the changed key
    // therefore sits behind all the others.
    text += "  \"moveEnabled\": true\n}\n";
    const nlohmann::json before = {{"moveEnabled", true}};
    const nlohmann::json after = {{"moveEnabled", false}};
    // The text is never replaced by the result, so each pass makes the same true to false change.
    for (auto _ : state) benchmark::DoNotOptimize(quorlane::JsonTextChange::applied(text, before, after));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsonTextChangeManyKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
using namespace bench_JsonBench;
