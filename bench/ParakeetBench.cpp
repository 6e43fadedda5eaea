#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "conformer/ConformerKernels.hpp"
#include "conformer/ParakeetModel.hpp"

// Parakeet TDT 0.6B v3 at its published size with random weights, in the published file layout
// (tests/conformer/make_model.py --full writes it into a temporary folder when the benchmark
// starts; speed does not depend on the weight values): loading from the page cache, the encoder
// over 10 s and 30 s, one decoder step with and without a token, and whole clips. The argument
// is the thread count; run under `taskset -c 6,7` for the two-core goals (30 s clip at least
// 10x faster than real time, peak memory under 800 MB, load under 1 s, no warm-up stall).
//
// Times are wall-clock (the pool's threads do the work). Figures, 2026-12-15, AMD EPYC VM (8 vCPUs
// at 2.1 GHz, AVX-512 VNNI, kernels "avx512-vnni"), -O3 library, best of 4 runs on two cores
// (`taskset -c 4,5`) while other developers' builds kept the machine's load average at 5 to 13
// (in most runs the second core was busy elsewhere: wall time up to twice the CPU time):
//   load 0.51 s; encoder 10 s 1.2 s (CPU-bound runs), 30 s 3.85 s; decoder step 0.14 ms blank,
//   0.49 ms with a token; whole clip 10 s 1.37 s (7.3x real time), 30 s 4.21 s (7.1x; was 5.16 s,
//   5.8x); peak RSS 782 MB (the 714 MB file mapped, plus the work); the first clip after loading
//   is no slower.
// Six cores (`taskset -c 2-7`, 8 threads, the same load; upper bounds): encoder 30 s 2.2 s,
//   whole clip 30 s 4.8 s.
// The int8 tiles took about 70 % of the time then. After, the tiles on 512-bit VNNI (two blocks
// a register), same day, `taskset -c 6,7`, with the whole machine under builds (load average 25
// to 31: wall time about twice the main thread's CPU time, so only the ratios carry over). The same
// binary, QUORLANE_BENCH_KERNELS=avx-vnni (the 256-bit tiles of before) -> the default avx512-vnni:
//   encoder 10 s 3.91 -> 1.46 s, 30 s 10.6 -> 4.62 s; whole clip 10 s 3.96 -> 2.18 s, 30 s 11.5 ->
//   6.03 s (2.6x -> 5.0x real time; 5.2 s in another run at load 28); decoder step 0.38 -> 0.33 ms
//   blank, 1.04 -> 0.96 ms with a token; load 2.0 / 1.6 s (0.76 s at load 24); peak RSS 782 MB;
//   first clip after loading 4.97 s, the second 5.01 s (no stall).
//   At load 22 to 23: 30 s clip 4.86 s (6.2x), encoder 4.88 s; first clip 6.64 s, second 5.92 s.
//   At load 10 to 16, once the pool's threads spin briefly before sleeping: 30 s clip 3.65 s
//   (8.2x, main thread CPU 2.8 s), encoder 3.65 s; first clip 4.92 s, second 5.41 s; load 1.6 s.
//   Quiet machine (load 2.6 to 3): 30 s clip 2.75 s (10.9x real time; the 256-bit tiles 6.25 s
//   in the same minute, in a process holding the Nemotron model too), encoder 2.60 s; first clip
//   after loading 2.86 s, second 2.76 s; load 0.77 s; peak RSS 780 MB. The two-core goals are met.
// The file read into private memory instead of mapped (same day, `taskset -c 6,7`, load average
//   14 to 19): load 0.33 to 1.05 s over five runs (0.66 s typical), peak RSS 739 MB. Reading the
//   714 MB file from the page cache alone: four stripes at once 0.17 to 0.29 s, one 0.28 to 0.54 s;
//   mapping it and touching every page 0.8 to 1.6 s.
// The shared whole-file reader (16 MiB pieces on a pool of four threads) and the weight region
//   started on a huge page's boundary (2026-12-16, load average 5 to 15, best of 12, before ->
//   after): BM_ParakeetLoad 68 -> 67 ms, `taskset -c 6,7` 85 -> 85 ms. Before the region was
//   aligned the same code took 85 to 110 ms, depending on where the kernel had placed it.
// The first-clip stall: every clip freed and mapped again its large buffers (12,147 page faults
// in the first 30 s clip after loading, 749 in the second), and the prediction network made
// each token's kept product the first time the token came. Now the model keeps its buffers from
// clip to clip and the runtime warms it up when it makes the recogniser (`warmUp`: the buffers
// of a 30 s clip, the kept token products, a second of silence). BM_ParakeetFirstClip,
// 2026-12-15, `taskset -c 0,1`, 2 threads, load average 9 to 27 (wall and CPU time vary by a
// fifth between runs minutes apart; the page faults are exact), before -> after, three runs
// alternating:
//   page faults, first / second / third clip: 12,147 / 749 / 0 -> 40 / 0 / 0 (every run);
//   CPU time of all threads, first / second / third clip (s): 6.64 / 6.12 / 6.35, 5.23 / 6.05 /
//   6.14, 6.10 / 5.44 / 6.15 -> 6.24 / 6.10 / 6.26, 6.21 / 6.39 / 5.79, 6.13 / 5.22 / 4.78;
//   warm-up 0.65 to 0.75 s at preparation; peak RSS 778.7 -> 790.7 MB (the 1,024 kept token
//   products, 10 MB, which a run of speech fills anyway, now made up front).
// BM_ParakeetTranscribe and BM_ParakeetEncoder (30 s, 2 threads) in the same hour, alternating:
//   encoder, 8 runs each: median 4.11 -> 3.75 s, best 2.63 -> 2.94 s; whole clip, 7 runs each:
//   median 4.33 -> 4.71 s, best 2.79 -> 2.93 s. Both ways within the noise of this machine (the
//   same binary ranged 2.6 to 6.4 s in that hour): no change shows; a steady clip now allocates
//   nothing and zeroes less (the convolution's padding rows, not its whole buffer).
// The tile kernel alone on one core (4,096 x 1,024 by 64 frames): 82 to 92 GMAC/s against 38 to
// 40. A profile (perf, 10 s clip, loading included) then: tiles 51 %, the load's block-scale
// checks 11 %, quantising 7 % (lrintf called per value; now inline), zeroing scratch buffers 5 %
// (now kept at their largest), the pool's wake-ups in the kernel 4 %.

namespace bench_ParakeetBench {

using namespace quorlane;
namespace fs = std::filesystem;

const fs::path& modelFile() {
    static const fs::path file = [] {
        const auto folder = fs::temp_directory_path() / "quorlane-parakeet-bench";
        const auto path = folder / "parakeet-full.gguf";
        if (!fs::exists(path)) {
            fs::create_directories(folder);
            const std::string command = std::string(QUORLANE_SYSTEM_PYTHON) + " '" + QUORLANE_CONFORMER_SCRIPTS +
                                        "/make_model.py' '" + path.string() + ".part' parakeet --full && mv '" +
                                        path.string() + ".part' '" + path.string() + "'";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return path;
    }();
    return file;
}

// QUORLANE_BENCH_KERNELS names a kernel level to measure in place of the best one.
[[maybe_unused]] const bool kernelsChosen = [] {
    const char* level = std::getenv("QUORLANE_BENCH_KERNELS");
    if (level != nullptr && !ConformerKernels::select(level)) std::abort();
    return level != nullptr;
}();

std::shared_ptr<ParakeetModel> model(unsigned threads) {
    static std::map<unsigned, std::shared_ptr<ParakeetModel>> models;
    auto& slot = models[threads];
    if (!slot) {
        auto loaded = ParakeetModel::load(modelFile(), threads);
        if (!loaded) std::abort();
        slot = *loaded;
    }
    return slot;
}

std::vector<float> clip(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> samples(n);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = 0.2f * std::sin(2.0f * std::numbers::pi_v<float> * 230.0f * static_cast<float>(i) / 16000.0f) +
                     noise(random);
    return samples;
}

void reportMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ParakeetLoad(benchmark::State& state) {
    modelFile();
    for (auto _ : state) {
        auto loaded = ParakeetModel::load(modelFile(), static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(loaded);
    }
    reportMemory(state);
}
BENCHMARK(BM_ParakeetLoad)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ParakeetEncoder(benchmark::State& state) {
    auto m = model(static_cast<unsigned>(state.range(0)));
    const auto mel = m->mel(clip(static_cast<double>(state.range(1))));
    for (auto _ : state) benchmark::DoNotOptimize(m->encode(mel, {}));
    state.SetLabel(ConformerKernels::active().name);
    reportMemory(state);
}
BENCHMARK(BM_ParakeetEncoder)->ArgsProduct({{2, 8}, {10, 30}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One decoder step: the joint alone (a blank), or the prediction network stepped on a token
// and projected, then the joint.
void BM_ParakeetDecoderStep(benchmark::State& state) {
    auto m = model(static_cast<unsigned>(state.range(0)));
    const bool token = state.range(1) != 0;
    const auto& predictor = m->predictor();
    const auto& hyper = m->weights().hyper();
    std::vector<float> frame(static_cast<std::size_t>(hyper.dModel), 0.1f);
    const auto projected = predictor.projectEncoder(frame.data(), 1, &m->pool());
    auto predictorState = predictor.initialState();
    predictor.step(hyper.blankId, predictorState, &m->pool());
    auto g = predictor.projectPredictor(predictorState.output, &m->pool());
    std::vector<float> logits(static_cast<std::size_t>(predictor.outputs()));
    for (auto _ : state) {
        if (token) {
            predictor.step(17, predictorState, &m->pool());
            g = predictor.projectPredictor(predictorState.output, &m->pool());
        }
        predictor.logits(projected.data(), g, logits.data(), &m->pool());
        benchmark::DoNotOptimize(logits.data());
    }
    state.SetLabel(token ? "with token" : "blank");
}
BENCHMARK(BM_ParakeetDecoderStep)->ArgsProduct({{2, 8}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole clip from samples to text; the first iteration right after loading counts as well.
void BM_ParakeetTranscribe(benchmark::State& state) {
    auto m = model(static_cast<unsigned>(state.range(0)));
    const auto samples = clip(static_cast<double>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(m->transcribe(samples, {}));
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.range(1)) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    reportMemory(state);
}
BENCHMARK(BM_ParakeetTranscribe)->ArgsProduct({{2, 8}, {10, 30}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Page faults and CPU time (ms) of every thread of the process so far.
std::pair<long, double> faultsAndCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {usage.ru_minflt, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// The first clips after loading and warming up as the runtime does when it prepares, on a model
// of its own: time and page faults of each (a stall shows as a slower first clip with more
// faults). QUORLANE_BENCH_NO_WARM_UP=1 leaves the warm-up out. Registered last: the extra
// mapping would raise the others' peak.
void BM_ParakeetFirstClip(benchmark::State& state) {
    modelFile();
    const auto samples = clip(static_cast<double>(state.range(1)));
    const bool warm = std::getenv("QUORLANE_BENCH_NO_WARM_UP") == nullptr;
    for (auto _ : state) {
        auto loaded = ParakeetModel::load(modelFile(), static_cast<unsigned>(state.range(0)));
        if (!loaded) std::abort();
        const auto warming = std::chrono::steady_clock::now();
        if (warm) (*loaded)->warmUp();
        state.counters["warm_up_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - warming).count();
        for (const std::string clipName : {"first", "second", "third"}) {
            const auto [faults, cpu] = faultsAndCpu();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize((*loaded)->transcribe(samples, {}));
            state.counters[clipName + "_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const auto [faultsAfter, cpuAfter] = faultsAndCpu();
            state.counters[clipName + "_faults"] = static_cast<double>(faultsAfter - faults);
            state.counters[clipName + "_cpu_ms"] = cpuAfter - cpu;
        }
    }
    reportMemory(state);
}
BENCHMARK(BM_ParakeetFirstClip)->Args({2, 30})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace bench_ParakeetBench
