#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conformer/ConformerKernels.hpp"
#include "conformer/NemotronStream.hpp"

// The Nemotron streaming runtime at the published sizes (24 layers of 1,024, Q8_0, 1,025 tokens)
// with random weights, written at bench time by tests/conformer/make_model.py --full into the
// build tree (about 700 MB; never committed). Speed does not depend on the weight values. The
// first argument is the right context (13: 1,120 ms chunks, 1: 160 ms chunks), the second the
// thread count; run under `taskset -c 6,7` for the two-core goals (1,120 ms chunk < 150 ms,
// 160 ms chunk < 40 ms, peak < 800 MB, load < 1 s once the file is in the page cache).
//
// Figures, 15 December 2026, ci build (library at -O3), AMD EPYC VM at 2.1 GHz, kernels
// "avx512-vnni", after the streaming layers moved onto the shared blocks (projected key/value
// caches, position projections made once per stream). The machine was shared (load average 5 to
// 13 on the six cores outside the CI's two): the wall time was often twice the calling thread's
// CPU time, i.e. the second core was busy elsewhere. Best of 3 to 6 runs:
//   `taskset -c 4,5`, 2 threads: load + recogniser set-up 0.52 to 0.83 s (was 1.7 to 2.7 s);
//     1,120 ms chunk 358 ms (noisy runs up to 1 s; was 440 to 730 ms), 160 ms chunk 69 ms (up to
//     210 ms; was 130 to 230 ms); the first chunk after set-up 160 to 500 ms (a stall of up to
//     2.5x on the 160 ms chunk); peak resident 748 MB.
// The first-chunk stall, same day, 160 ms chunks: it belongs to the stream, not to the model's
// pages (the load already touches every page when it checks the block scales, and a first chunk
// after reset() runs at the steady speed): the first chunk took twice a steady chunk's CPU time
// (172 against 85 ms, of it 26 ms in the kernel, about 700 page faults on the scratch buffers and
// the pool's first run). The engine now warms the stream up at preparation (one chunk of silence,
// then reset): first chunk after loading 47 to 58 ms against steady 51 to 55 ms (was 85 to 147 ms
// against 52 without the warm-up, quiet runs); the warm-up costs one chunk at preparation.
//   `taskset -c 2-7`, 8 threads (the same load): 1,120 ms chunk 452 ms, 160 ms chunk 71 ms.
// A profile (perf, 1,120 ms chunks) puts 69 % of the time in the int8 tiles, 10 % in the VM's
// kernel (the pool's wake-ups), 3 % in quantising activations. Every chunk multiplies all 24
// layers' weights (about 550 MB of int8) by its 2 or 14 frames: the 160 ms goal needs the tiles
// about 2x faster (512-bit VNNI with two blocks a register is the next step).
// After it, same day, `taskset -c 6,7`, the machine under builds (load average 29 to 31; wall
// about twice the main thread's CPU time), QUORLANE_BENCH_KERNELS=avx-vnni -> avx512-vnni, one
// run each: 1,120 ms chunk 743 -> 635 ms (main thread CPU 379 -> 343 ms), 160 ms chunk 176 ->
// 163 ms (92 -> 83 ms CPU); first chunk after load 541 ms against steady 635 (no stall); peak
// 749 MB; load 1.7 to 1.8 s (0.5 to 0.8 s on a quieter machine). At load 16 to 23: 1,120 ms
// chunk 336 ms best (558 -> 471 ms in a back-to-back pair), 160 ms chunk 103 ms best (114 and 124
// ms in the pair: within the noise). Quiet machine (load 2.6 to 3), 256-bit -> 512-bit tiles:
// 1,120 ms chunk 303 -> 160 ms, 160 ms chunk 73.7 -> 48.1 ms; first chunk after load 207 ms
// against steady 160 (1,120 ms chunks); load 0.77 s; peak 749 MB. Goals not met: 150 ms and 40 ms. The tiles alone are twice as
// fast, but a chunk is bound by memory: each one streams all 550 MB of int8 weights, and two
// threads here read at most 14 to 16 GB/s (one thread as much), i.e. 35 to 40 ms per chunk
// before any arithmetic, at the 160 ms goal. Profile (perf, 1,120 ms chunks, loading
// included): tiles 55 %, the VM kernel's interrupt enabling on the pool's wake-ups 9 %, futex 2.5 %,
// zeroing 6 %, quantising 2 %. These runs predate the pool's short spin before a thread
// sleeps; a spin of that kind cut a hand-off from 17 to 5 us in a test of our own, but made it
// 75 us (against 12) where both threads of a pool shared one core.
// Keeping the attention's per-chunk buffers (q/k/v, the head-major copies, the attended rows,
// the convolution's gated rows and taps) in the stream's scratch instead of allocating and
// zeroing them each layer, same day, `taskset -c 6,7` with raised autogroup priority, 2 threads,
// before and after run alternately (1,120 ms chunk / 160 ms chunk, wall):
//   full runs, load 9.6 -> 12.3: before 1,058 / 968 ms; load 11.3 -> 11.1: after 409 / 121 ms
//   load 10.5 -> 9.1: before 289 / 102 ms, after 286 / 93 ms
//   load 8.1 -> 7.5:  before 354 / 72 ms,  after 381 / 173 ms
//   load 7.5 -> 6.9:  after 172 / 53 ms,   before 202 / 66 ms, after 191 / 74 ms, before 204 / 53 ms
//   load 4.7 -> 7.6:  before 121 / 39 ms,  after 152 / 72 ms,  before 416 / 76 ms, after 556 / 180 ms
// No gain shows above the machine's noise (the unchanged build's best, 121 / 39 ms at load 4.7,
// already meets both goals on a quiet moment), so the buffers stayed per call then (they are kept
// now: see the first-chunk gap below); the numpy-reference
// and streaming tests passed with the change. The goals need a quiet machine to be judged.
// On an idle machine (load 1.7-5, nothing else running, same priority set-up), three runs each
// of the main build: 158-170 / 69-71 ms, and a few minutes later 200-210 / 71-73 ms; with the
// compute pool's threads sleeping at once instead of looking for work ~100 us first,
// 182-259 / 58-63 ms. This virtual machine varies by a third between runs minutes apart, so
// neither the goals nor the pool's look-ahead can be judged from these figures.
// Where a chunk's time goes, same day, `taskset -c 6,7`, 2 threads, a local harness timing each
// stage of a steady chunk (the blocks as the stream runs them, no front end), load 8 to 10:
// 1,120 ms chunk 127-144 ms: feed-forward halves 26-32 ms each, attention 22-24 (its four
// products about 8; the rest copying the 70 cached key and value rows and the 167 position rows
// of every layer into head-major buffers, and two window checks per score), convolution module
// 12-13, decoder and joint 34-36, subsampling 4, LayerNorms 2. 160 ms chunk 44-45 ms: feed-forward
// 21, attention 11, convolution 4.5, decoder 5.5. The random model emits its 10-symbol limit on
// every frame (140 LSTM steps a 1,120 ms chunk, 0.25 ms each; a real model mostly emits blanks).
// Checked and fine: each weight block is read once per chunk (4-row tiles over all the frames);
// the position projections were already made once per stream; the joint's 1,025 outputs are all
// needed for the greedy choice; about 30 pool hand-outs a layer, 0.2-0.5 us each when the worker
// spins (under 1 ms a chunk). Cores 6 and 7 share one physical core: a product that took 310-340
// us alone on core 6 took 560-600 us while a second process ran one on core 7, so two threads
// give 1.1-1.3x one on the int8 tiles (24 layers' up-projections, 14 frames: 74 GMAC/s on one
// thread, 92 on two, 7 GB/s read): the 1,120 ms chunk is bound by the tiles' arithmetic (8
// integer products to 22 shuffles summing each block's lanes), not by memory.
// Changes: positions, keys and values cached head by head (a chunk copies only its own rows),
// each query's key range found once per layer, each token's first LSTM product kept, one-frame
// products two weight rows a register. Harness, alternating: 1,120 ms chunk 124-128 ms
// (attention 20.5-21, decoder 28-29), 160 ms chunk 34-44 ms (attention 6.7-9.2, decoder 4.2-4.7).
// This benchmark, alternating before / after, load 8.6 to 10.2: 1,120 ms chunk 160, 130, 126 ->
// 121, 129, 126 ms; 160 ms chunk 39.6, 39.3, 43.9 -> 34.1, 40.3, 37.0 ms; at load 6.6 after:
// 117 / 41.9 ms, load 768 ms, peak 752.6 MB (was 749: the kept token products). The 160 ms chunk
// at 34-42 ms is at its memory floor (35-40 ms for 550 MB at 14-16 GB/s): prefetching or tiling
// cannot take it lower, only fewer bytes. Tiles of two rows by four frames (the weights widened
// once for twice the frames) showed no gain in the noise and were dropped. Parakeet, 30 s clip,
// 2 threads, load 7.1 to 7.7: 2,330 and 2,822 -> 2,355 and 2,469 ms; decoder step with a token
// 318 and 397 -> 314 and 358 us (no slower).
// The first-chunk gap: the first 1,120 ms chunk after the warm-up took 10 to 25 % longer than
// the second. The warm-up ran one chunk of silence: no token, so every token's kept LSTM product
// was still made a token at a time in the first chunks spoken, and a later chunk (which reaches 9
// mel frames back) was never run; the subsampling's 4 MB of slices and the attention's buffers
// were allocated and freed in every chunk. Now the stream keeps every buffer, and the warm-up
// makes all the token products (64 rows a product) and runs two chunks. Same day, `taskset -c
// 0,1`, 2 threads, before -> after, two alternating pairs (load 9.9 and 11.2):
//   1,120 ms chunk 571 -> 262 ms and 295 -> 138 ms (calling thread's CPU 203 -> 136, 178 -> 136);
//   160 ms chunk 109 -> 80.7 ms and 63.9 -> 42.2 ms;
//   first chunk after the warm-up, 1,120 ms: 635 -> 249 (second 249) and 353 -> 131 (second
//   138); 160 ms: 246 -> 137 (second 100) and 83.9 -> 38.1 (second 42.4);
//   page faults of the first, the second and a steady chunk: 0, 0, 0; warm-up 0.4 to 0.6 s ->
//   0.4 to 1.1 s (two chunks and the products); peak 752.5 -> 766.3 MB (1,120 ms), 742.6 -> 753.0
//   MB (160 ms): the 10 MB of kept token products, which a run of speech fills anyway, and the
//   subsampling's slices kept.

namespace bench_NemotronBench {

using namespace quorlane;

const std::filesystem::path& modelFile() {
    static const std::filesystem::path file = [] {
        if (const char* given = std::getenv("QUORLANE_NEMOTRON_BENCH_MODEL")) return std::filesystem::path(given);
        const std::filesystem::path out = std::filesystem::path(QUORLANE_BENCH_FIXTURES) / "nemotron-full.gguf";
        if (!std::filesystem::exists(out)) {
            std::filesystem::create_directories(out.parent_path());
            const std::string command = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" +
                                        QUORLANE_CONFORMER_SCRIPTS + "/make_model.py' '" + out.string() +
                                        ".partial' nemotron --full && mv '" + out.string() + ".partial' '" + out.string() + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot write the benchmark model\n");
        }
        return out;
    }();
    return file;
}

// QUORLANE_BENCH_KERNELS names a kernel level to measure in place of the best one.
[[maybe_unused]] const bool kernelsChosen = [] {
    const char* level = std::getenv("QUORLANE_BENCH_KERNELS");
    if (level != nullptr && !ConformerKernels::select(level)) std::abort();
    return level != nullptr;
}();

std::shared_ptr<const NemotronModel> model() {
    static const auto loaded = [] {
        auto m = NemotronModel::load(modelFile());
        if (!m) std::fprintf(stderr, "cannot load the benchmark model: %s\n", m.error().detail.c_str());
        return m ? *m : nullptr;
    }();
    return loaded;
}

std::vector<float> speechLike(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 1.3 * t) +
                                    0.1 * std::sin(2 * M_PI * 1800 * t + 3 * std::sin(2 * M_PI * 2 * t)));
    }
    return out;
}

long nemotronMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::int64_t peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atoll(line.c_str() + 6);
    return 0;
}

void BM_NemotronLoad(benchmark::State& state) {
    model();  // the file is written and in the page cache before timing
    for (auto _ : state) {
        auto m = NemotronModel::load(modelFile());
        if (!m) {
            state.SkipWithError(m.error().detail.c_str());
            return;
        }
        NemotronStream stream(*m, 13, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(stream.text());
    }
}

// One chunk of audio per iteration into a stream that runs on, so caches are full; the first
// chunk after loading and warming up is timed on its own (a warm-up stall would show there).
void BM_NemotronChunk(benchmark::State& state) {
    const auto m = model();
    if (!m) {
        state.SkipWithError("no model");
        return;
    }
    // The peak from here on: the load benchmark's second mapping of the file is gone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int right = static_cast<int>(state.range(0));
    NemotronStream stream(m, right, static_cast<unsigned>(state.range(1)));
    const auto warm = std::chrono::steady_clock::now();
    stream.warmUp();  // as the engine does when it prepares
    state.counters["warm_up_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - warm).count();
    const std::size_t chunk = 8 * static_cast<std::size_t>(right + 1) * 160;
    const auto audio = speechLike(60);
    std::size_t at = 0;
    // The first chunk (and its window's reach) and the second, each timed with its page faults.
    for (const std::string name : {"first", "second"}) {
        const auto span = name == "first" ? std::span(audio).subspan(0, chunk + 400) : std::span(audio).subspan(at, chunk);
        const long faults = nemotronMinorFaults();
        const auto start = std::chrono::steady_clock::now();
        stream.append(span);
        state.counters[name + "_chunk_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters[name + "_faults"] = static_cast<double>(nemotronMinorFaults() - faults);
        at += span.size();
    }
    // The benchmark runs this function several times; the first run in the process is the one
    // that meets a freshly loaded model.
    static double firstAfterLoad = state.counters["first_chunk_ms"];
    state.counters["first_after_load_ms"] = firstAfterLoad;
    const long steadyFaults = nemotronMinorFaults();
    for (auto _ : state) {
        if (at + chunk > audio.size()) {
            stream.reset();
            at = 0;
        }
        benchmark::DoNotOptimize(stream.append(std::span(audio).subspan(at, chunk)));
        at += chunk;
    }
    state.counters["steady_faults"] =
        static_cast<double>(nemotronMinorFaults() - steadyFaults) / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = static_cast<double>(peakResidentKilobytes()) / 1024.0;
}

BENCHMARK(BM_NemotronLoad)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NemotronChunk)->Args({13, 2})->Args({13, 8})->Args({1, 2})->Args({1, 8})->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace bench_NemotronBench
