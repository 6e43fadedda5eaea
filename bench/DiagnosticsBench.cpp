// The diagnostics sit on hot paths: telemetry samples come from audio and input threads, the
// frame profiler wraps every cursor step. Both should cost well under a microsecond per call.
#include <benchmark/benchmark.h>

#include "appmodel/SupportTelemetry.hpp"
#include "base/Log.hpp"
#include "windows/FrameProfiler.hpp"

namespace quorlane {
namespace bench_DiagnosticsBench {

void BM_TelemetryRecord(benchmark::State& state) {
    SupportTelemetry telemetry;
    double value = 0;
    for (auto _ : state) {
        telemetry.record(SupportTelemetry::Metric::firstBuffer, value);
        value += 0.25;
    }
}
BENCHMARK(BM_TelemetryRecord);

void BM_TelemetryReport(benchmark::State& state) {
    SupportTelemetry telemetry;
    for (int i = 0; i < 40; ++i)
        for (const auto metric : allCases<SupportTelemetry::Metric>()) telemetry.record(metric, i);
    for (auto _ : state) benchmark::DoNotOptimize(telemetry.report());
}
BENCHMARK(BM_TelemetryReport);

// Includes the summary every 120 steps, as the engine runs it (the log line itself is muted).
void BM_FrameProfilerMeasure(benchmark::State& state) {
    Log::perf().set_level(spdlog::level::off);
    FrameProfiler profiler(120);
    for (auto _ : state) {
        const auto arrival = profiler.nowNanoseconds();
        benchmark::DoNotOptimize(profiler.measure(arrival, 2, [] { return true; }));
    }
    Log::perf().set_level(spdlog::level::info);
}
BENCHMARK(BM_FrameProfilerMeasure);

}  // namespace
using namespace bench_DiagnosticsBench;
}  // namespace quorlane
