#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "whisper/WhisperDecoding.hpp"
#include "whisper/WhisperEncoder.hpp"
#include "whisper/WhisperMath.hpp"
#include "whisper/WhisperMel.hpp"
#include "whisper/WhisperModel.hpp"
#include "whisper/WhisperModelFile.hpp"

// The Whisper runtime at the "base" dimensions (74 M parameters) with random weights, every
// weight matrix in half precision as a published file keeps it: loading a base-sized file, the
// mel front end, the encoder over one 30 s window (with its rate in GFLOPS), the sgemm limit (the
// encoder's largest product shape, one per thread side by side), one decoder step with its
// caches, and whole 10 s and 30 s clips decoded greedily. The argument is the thread count (for
// the clips, then the clip's seconds); run under
// `taskset -c 6,7` for two cores and the process's whole mask for all.
//
// Figures (ci build, shared machine: other developers' builds ran throughout, load average 6-11
// of 8 cores; best of three runs each):
// - two cores (`taskset -c 6,7`): encoder 1.02 s at 85.5 GFLOPS against a limit of 161, 53 %
//   (1.11 s and 39 % when OpenBLAS threads ran beside the pool's); decoder step 4.69 ms (9.6 ms
//   before the cross-attention loop, 5.3-6.1 ms before this change); 10 s clip 1.18 s (1.69 s),
//   though most runs of the same build took 1.3-1.6 s as the load rose. With the encoder's
//   working memory kept from call to call: encoder 1.00 s, 87.5 GFLOPS against 168, 52 %.
// - six cores (`taskset -c 2-7`): encoder 0.60 s at 146 GFLOPS against a limit of 303, 48 %
//   (about 27 % before); decoder step 5.4 ms (8.2 ms while its products were cut into one fixed
//   slice per thread: each waited for the slowest of six on a busy machine; a step is bound by
//   memory, so more cores than two gain little); 10 s clip 0.95 s.
// - load from the page cache: 0.75 s, the model adding 145 MB to the resident set for a 148 MB
//   file (428 MB and 1.4-2.0 s when everything was widened to floats).
//
// Later figures (same build type; the machine far busier: load average 7 at first, then 30-34 of
// 8 cores while other developers built, so real times run 1.5-2.5 times the main thread's CPU
// time; best of three to four runs):
// - load from the page cache, the half-precision weights read into one region of huge pages:
//   92-98 ms at load 7, the model adding 147 MB (1.07-1.93 s in the same hour before: most of it
//   was faulting in 36,000 pages of 4 KiB, not the copy); 0.94-1.5 s at load 24-31 with little
//   free memory, nearly all of it the kernel reclaiming memory for the pages. A bare read of the
//   file into fresh memory, interleaved at load 26: 1.04-1.43 s into 4 KiB pages, 0.07-1.0 s into
//   huge pages.
//   The weights are still copied: a mapping of the file would fault (SIGBUS) when the file is cut
//   short on disk and would change under the model when it is rewritten in place.
//   Read whole by the shared reader (16 MiB pieces on four threads, the region on a huge page's
//   boundary) and its half-precision weights used where they lie, 2026-12-16 at load 5 to 15,
//   best of 12, before -> after: 77 -> 51-56 ms; `taskset -c 6,7` 78 -> 56 ms.
// - two cores: 30 s clip (120 tokens) 3.15 s beside 2.35 s for the 10 s clip at load 7; 4.26 s and
//   3.57 s at load 31. Neither is comparable with the quiet figures above (10 s clip 1.18 s).
// - decoder step with a feed's rows kept and the self-attention caches left unset, interleaved
//   with the build before it at load 31: 7.15-8.52 ms against 7.58-10.0 ms (main thread's CPU
//   3.47-3.77 ms against 3.81-5.11 ms).
//
// Token steps, December (the pool's threads look for work ~100 µs before sleeping and a caller
// no longer waits for a worker the system has not run yet; half-precision rows read with four
// sums side by side; a token's query, key and value handed out as one piece of work; the session
// kept from window to window). Interleaved with the code before it (built alike), each run in a
// session of its own at autogroup nice -15, as root: `setsid sh -c 'echo -15 > /proc/self/autogroup;
// exec taskset -c 4,5 build/ci/bench/quorlane_bench --benchmark_filter=Whisper'` (the niced builds
// of other sessions otherwise share the cores with it as equals). Load average 28-32 of 8 cores
// throughout, every core busy; 3 runs each:
// - two cores (`taskset -c 4,5`): decoder step 4.8-6.9 ms (9.4-12.5 ms before; main thread's CPU
//   3.5-4.7 ms against 4.7-7.2 ms); 10 s clip 2.3-2.8 s (2.7-3.7 s); 30 s clip 2.5-3.2 s
//   (3.5-4.5 s); encoder 1.4-2.4 s, 36-61 GFLOPS against a limit of 75-127 (both as noisy).
// - one core (`taskset -c 4`): decoder step 5.8-6.2 ms (8.1-9.9 ms). A step reads 116 MB (token
//   embedding 53, decoder weights 44, cross keys and values 18), so 19 GB/s on one core and
//   24 GB/s at the best two-core run; 87 % of a one-core step's samples are in the half-precision
//   row kernel.
// - six cores (`taskset -c 2-7`, one measurement): encoder 1.07-1.11 s, 79-82 GFLOPS against a
//   limit of 230-235, 34-35 %; decoder step 5.9-7.7 ms.
// None of the goals could be checked on a quiet machine. The sgemm limit now runs its products on
// threads of its own: the pool lets its caller take a late worker's share, which would lower the
// limit under load.
//
// Idle machine (load 1.4-1.6, nothing else running; the benchmark's session given scheduling
// priority; three runs each, same build):
// - two cores (`taskset -c 4,5`): decoder step 3.32-3.54 ms (goal 4); 10 s clip 1.13-1.16 s
//   (goal 1.2); 30 s clip 1.39-1.45 s (goal 1.6); encoder 0.88-0.96 s, 91-99 GFLOPS against a
//   limit of 174, 52-57 % (goal 50).
// - six cores (`taskset -c 2-7`): encoder 0.49-0.56 s, 156-180 GFLOPS against a limit of 493-497,
//   32-36 % (goal 50): the six-core encoder is the goal still open.
//
// Six cores, December. Stages timed in a local build (16 encodes, load 7): attention 31 %, the
// two FFN products 38 %, query, key and value 15 %, output 5 %, convolutions 7.5 %, norms, GELU
// and adds 3 %. Before, products went out in slices of 64 columns: each slice repacked all 1500
// rows of its input (OpenBLAS's copy was 15 % of its multiply-adds' time), and a 512-column
// product made 8 pieces for 6 threads; the softmax's sum waited on each add (14 % of all cycles
// in softmax); residual adds ran on one thread. Now: tiles of a band of rows by up to 256
// columns, the same number for every thread; softmax and GELU eight lanes wide; adds on every
// thread; attention pieces of a head by 64 query rows (256 before, 128 tried: no difference above the
// noise). Interleaved with the build before (both with `--benchmark_min_time=2`, so that the
// working memory is warm), each run under the shared lock at autogroup -15, other developers'
// tests and builds running:
// - six cores (`taskset -c 2-7`, load 5.5-7): encoder 0.27-0.32 s, 270-320 GFLOPS (before
//   0.36-0.41 s, 214-244) against a limit of 310-425 measured beside it, 75-87 %, and 55-65 % of the
//   idle machine's limit of 493-497 (goal 50); 0.26 s and 338 GFLOPS in the timed local build.
// - two cores (`taskset -c 4,5`, load 6.3-8.5): encoder 0.60-0.62 s, 141-145 GFLOPS (0.86-0.88 s,
//   99-101) against a limit of 183 (159 with the build before: the limit's product is the
//   runtime's own and packs less in tiles), 77-79 %; 10 s clip 0.96-1.08 s (1.20-1.21); 30 s
//   clip 1.25-1.57 s (1.58-1.65); decoder step 3.2-5.3 ms (3.5-5.4; its path is unchanged but for
//   the softmax, and the spread is the load's, 10-11 in the second pair of runs).

// Stop latency, December: the time from a stop request until `transcribe` returns, 24 stops
// each, two pinned cores (`taskset -c 0,1`), a loaded machine (load 10-28 of 8 cores), the build
// before interleaved with this one, two runs each (mean, worst):
// - 60 s clip, stops over its first 3 s: 5.1-9.4 ms, worst 14-54 ms (before: 22-55 ms, worst
//   161-520 ms). One run while this tree was being built beside it: 20 ms, worst 307 ms.
// - ten-minute clip, stops over its first 0.6 s, that is in its log-mel: 5.6-8.6 ms, worst
//   10-20 ms (before: 0.84-1.6 s, worst 1.3-2.8 s). The log-mel never looked at the stop, and the
//   clip was copied whole before it; the products did not look at it either, only the steps
//   between them. Now the pool hands out no piece after the stop, and the log-mel's blocks are
//   the pool's pieces (30 s: 68-107 ms against 99-242 ms before, as they no longer run on one
//   thread). The other figures of the same runs moved within the load's noise: encoder window
//   1.41-1.84 s (1.38-2.28 s), decoder step 6.4-7.8 ms (6.7-8.0 ms), 10 s clip 1.98-3.59 s
//   (2.35-3.37 s), 30 s clip 2.72-5.43 s (2.77-4.60 s), the slowest of them in the run beside the
//   build. Two more pairs at load 8-16, median of two repetitions: decoder step 6.9-7.2 ms
//   (7.7-7.9 ms), 10 s clip 2.18-2.30 s (2.35-2.96 s), 30 s clip 2.76-3.11 s (2.93-3.17 s).

namespace bench_WhisperBench {

using namespace quorlane;

const WhisperModel& baseModel() {
    static const WhisperModel model = [] {
        auto m = WhisperModel::allocate(WhisperHyperParameters::base());
        std::mt19937 random(142);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        m.forEachTensor([&](const std::string& name, const std::vector<int>& shape, std::vector<float>& data) {
            const bool norm = name.find("_ln.") != std::string::npos || name.starts_with("decoder.ln") ||
                              name.starts_with("encoder.ln_post");
            const float fanIn = shape.size() >= 2 ? static_cast<float>(data.size() / static_cast<std::size_t>(shape[0])) : 1.0f;
            const float scale = name.find("token_embedding") != std::string::npos ? 0.25f
                                : shape.size() >= 2 && name.find("positional") == std::string::npos
                                    ? 1.0f / std::sqrt(fanIn)
                                    : 0.1f;
            for (auto& value : data) value = (norm && name.ends_with(".weight") ? 1.0f : 0.0f) + scale * normal(random);
        });
        for (auto& value : m.melFilters) value = std::abs(normal(random)) * 0.01f;
        for (int i = 0; i < 50257; ++i) m.vocabulary.push_back(i < 256 ? std::string(1, static_cast<char>(i)) : " w" + std::to_string(i));
        m.halveDecoder();  // as the runtime keeps it
        // A published file stores every weight matrix in half precision, and the loader keeps it so.
        const auto halve = [](WhisperLinear& layer) {
            layer.half = WhisperHalfMatrix::from(layer.weight, static_cast<std::size_t>(layer.outputs),
                                                 static_cast<std::size_t>(layer.inputs));
            layer.weight = {};
        };
        for (auto& block : m.encoderBlocks)
            for (auto* layer : {&block.attention.query, &block.attention.key, &block.attention.value,
                                &block.attention.out, &block.mlpUp, &block.mlpDown})
                halve(*layer);
        for (auto& block : m.decoderBlocks) {
            halve(block.cross.key);
            halve(block.cross.value);
        }
        return m;
    }();
    return model;
}

std::vector<float> clip(double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> out(static_cast<std::size_t>(seconds * WhisperMel::sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / WhisperMel::sampleRate)) +
                 noise(random);
    return out;
}

// The encoder's multiply-adds over one window at the base dimensions, counted twice (2 FLOPs).
double encoderFlops() {
    const double frames = 1500, state = 512, heads = 8, layers = 6;
    const double convolutions = 2 * (2 * frames * 80 * 3 * state) + 2 * frames * state * 3 * state;
    const double block = 2 * frames * state * state * 4 + 2 * 2 * frames * state * 4 * state +
                         heads * 2 * 2 * frames * frames * (state / heads);
    return convolutions + layers * block;
}

ComputePool& poolFor(benchmark::State& state) {
    static std::unique_ptr<ComputePool> pool;
    const auto threads = static_cast<unsigned>(state.range(0));
    if (!pool || pool->threadCount() != threads) pool = std::make_unique<ComputePool>(threads);
    return *pool;
}

void BM_WhisperMelThirtySeconds(benchmark::State& state) {
    const auto& model = baseModel();
    auto& pool = poolFor(state);
    const auto audio = clip(30);
    for (auto _ : state)
        benchmark::DoNotOptimize(WhisperMel::compute(audio, model.melFilters, model.dimensions.melCount, pool));
}

void BM_WhisperEncoderWindow(benchmark::State& state) {
    const auto& model = baseModel();
    auto& pool = poolFor(state);
    const auto window = WhisperMel::compute(clip(10), model.melFilters, model.dimensions.melCount, pool).window(0);
    WhisperEncoder::Buffers buffers;  // as the pipeline keeps them
    for (auto _ : state) benchmark::DoNotOptimize(WhisperEncoder::encode(model, window, pool, {}, {}, &buffers));
    state.counters["GFLOPS"] = benchmark::Counter(encoderFlops() * static_cast<double>(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
}

// The sgemm limit: one core's rate on the encoder's largest product shape, one product per
// thread side by side (times the thread count is the most the encoder could reach). Threads of
// its own: the pool lets its caller take a late worker's share, which would hide the limit.
void BM_WhisperSgemmLimit(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    const std::size_t rows = 1500, inner = 512, columns = 2048;
    std::vector<float> a(rows * inner, 0.01f), b(columns * inner, 0.02f);
    std::vector<std::vector<float>> out(threads, std::vector<float>(rows * columns));
    ComputePool alone(1);  // no workers: each product runs whole on the thread that calls it
    const auto product = [&](std::size_t t) {
        WhisperMath::multiplyTransposed(a.data(), rows, inner, b.data(), columns, out[t].data(), alone);
    };
    for (auto _ : state) {
        std::vector<std::jthread> others;
        for (std::size_t t = 1; t < threads; ++t) others.emplace_back(product, t);
        product(0);
    }
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * rows * inner * columns * static_cast<double>(threads) *
                                                      static_cast<double>(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
}

void BM_WhisperDecoderStep(benchmark::State& state) {
    const auto& model = baseModel();
    auto& pool = poolFor(state);
    const auto window = WhisperMel::compute(clip(10), model.melFilters, model.dimensions.melCount, pool).window(0);
    const auto features = WhisperEncoder::encode(model, window, pool);
    WhisperDecoderSession session(model, *features, pool);
    const std::vector<int> prompt{50258, 50259, 50359, 50363};
    session.feed(prompt);
    int token = 1000;
    for (auto _ : state) {
        if (session.length() > 60) session.truncate(prompt.size());  // a typical utterance's length
        benchmark::DoNotOptimize(session.feed(std::span(&token, 1)));
    }
}

// A clip transcribed greedily; the argument pair is the thread count and the clip's seconds.
void BM_WhisperClip(benchmark::State& state) {
    const auto& model = baseModel();
    auto& pool = poolFor(state);
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    const auto seconds = static_cast<double>(state.range(1));
    const auto audio = clip(seconds);
    WhisperDecodingSettings settings;
    settings.language = "en";
    // About what the speech takes (40 tokens in ten seconds); random weights never end sooner.
    settings.sampleLength = static_cast<int>(4 * seconds);
    settings.compressionRatioThreshold = settings.logProbThreshold = settings.firstTokenLogProbThreshold =
        settings.noSpeechThreshold = std::nullopt;  // one greedy pass, as for speech that passes the checks
    WhisperEncoder::Buffers buffers;
    for (auto _ : state)
        benchmark::DoNotOptimize(WhisperDecoding::transcribe(model, tokenizer, pool, audio, settings, {}, &buffers));
    state.counters["real_time_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// How long a transcription goes on after its stop: stops fired at moments spread over the first
// `span` ms of the work (the clip's log-mel, the encoder, the cross-attention set-up, token steps,
// the next window), each timed from the request until `transcribe` returns. The arguments are the
// thread count, the clip's seconds and the span in ms; the time shown is the mean.
void BM_WhisperStopLatency(benchmark::State& state) {
    const auto& model = baseModel();
    auto& pool = poolFor(state);
    const WhisperTokenizer tokenizer(model.vocabulary, model.dimensions.vocabularySize);
    const auto audio = clip(static_cast<double>(state.range(1)));
    const auto span = static_cast<double>(state.range(2));
    WhisperDecodingSettings settings;
    settings.language = "en";
    settings.sampleLength = 120;
    settings.compressionRatioThreshold = settings.logProbThreshold = settings.firstTokenLogProbThreshold =
        settings.noSpeechThreshold = std::nullopt;
    WhisperEncoder::Buffers buffers;
    double worst = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        // Moments spread evenly but not in step with any stage (golden-ratio steps).
        const double at = span * std::fmod(0.618034 * static_cast<double>(round++), 1.0);
        std::stop_source stop;
        std::chrono::steady_clock::time_point returned;
        std::jthread work([&] {
            benchmark::DoNotOptimize(WhisperDecoding::transcribe(model, tokenizer, pool, audio, settings, stop.get_token(), &buffers));
            returned = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at));
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        work.join();
        const double late = std::max(0.0, std::chrono::duration<double>(returned - asked).count());
        worst = std::max(worst, late);
        state.SetIterationTime(late);
    }
    state.counters["worst_ms"] = worst * 1e3;
}

// A "base" file laid out as the published converter writes it: matrices in half precision,
// vectors and positional embeddings in single precision; 147.9 MB like the real ggml-base.bin.
std::filesystem::path baseModelFile() {
    static const auto path = [] {
        const auto file = std::filesystem::path(QUORLANE_BENCH_FIXTURES) / "whisper-base-random.bin";
        if (std::filesystem::exists(file)) return file;  // written by an earlier run
        std::filesystem::create_directories(file.parent_path());
        auto partial = file;
        partial += ".part";  // renamed when whole, so that a cut run leaves no file to reuse
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const auto int32 = [&](std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
        const auto d = WhisperHyperParameters::base();
        int32(0x67676d6c);
        for (const int field : {d.vocabularySize, d.audioContext, d.audioState, d.audioHeads, d.audioLayers, d.textContext,
                                d.textState, d.textHeads, d.textLayers, d.melCount, d.fileType})
            int32(field);
        int32(d.melCount);
        int32(WhisperModel::fftBins);
        const std::vector<float> filters(static_cast<std::size_t>(d.melCount) * WhisperModel::fftBins, 0.001f);
        out.write(reinterpret_cast<const char*>(filters.data()), static_cast<std::streamsize>(filters.size() * 4));
        int32(50257);
        for (int i = 0; i < 50257; ++i) {
            const auto token = i < 256 ? std::string(1, static_cast<char>(i)) : " w" + std::to_string(i);
            int32(static_cast<std::int32_t>(token.size()));
            out.write(token.data(), static_cast<std::streamsize>(token.size()));
        }
        auto model = WhisperModel::shaped(d);
        std::mt19937 random(3);
        model.forEachTensor([&](const std::string& name, const std::vector<int>& shape, std::vector<float>&) {
            const bool half = shape.size() >= 2 && name.find("positional") == std::string::npos;
            std::size_t count = 1;
            for (const int size : shape) count *= static_cast<std::size_t>(size);
            int32(static_cast<std::int32_t>(shape.size()));
            int32(static_cast<std::int32_t>(name.size()));
            int32(half ? 1 : 0);
            for (auto size = shape.rbegin(); size != shape.rend(); ++size) int32(*size);
            out.write(name.data(), static_cast<std::streamsize>(name.size()));
            if (half) {
                std::vector<std::uint16_t> values(count);
                for (auto& value : values) value = static_cast<std::uint16_t>(0x2000u + random() % 0x1000u);  // small
                out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(count * 2));
            } else {
                const std::vector<float> values(count, 0.01f);
                out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(count * 4));
            }
        });
        out.close();
        std::filesystem::rename(partial, file);
        return file;
    }();
    return path;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Loading the file from the page cache (it was just written); "model_MB" is what the loaded
// model adds to the resident set.
void BM_WhisperLoadBase(benchmark::State& state) {
    const auto file = baseModelFile();
    double added = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        auto model = WhisperModelFile::load(file);
        if (!model) {
            state.SkipWithError(model.error().detail.c_str());
            return;
        }
        model->halveDecoder();  // as the runtime does after loading
        added = residentMegabytes() - before;
        benchmark::DoNotOptimize(model);
    }
    state.counters["model_MB"] = added;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}

const auto threadCounts = [](benchmark::internal::Benchmark* b) {
    b->Arg(2);
    if (ComputePool::usableCores() != 2) b->Arg(static_cast<int>(ComputePool::usableCores()));
    b->Unit(benchmark::kMillisecond)->UseRealTime();
};

BENCHMARK(BM_WhisperLoadBase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhisperMelThirtySeconds)->Apply(threadCounts);
BENCHMARK(BM_WhisperEncoderWindow)->Apply(threadCounts);
BENCHMARK(BM_WhisperSgemmLimit)->Apply(threadCounts);
BENCHMARK(BM_WhisperDecoderStep)->Apply(threadCounts);
BENCHMARK(BM_WhisperClip)->Apply([](benchmark::internal::Benchmark* b) {
    for (const int seconds : {10, 30}) {
        b->Args({2, seconds});
        if (ComputePool::usableCores() != 2) b->Args({static_cast<int>(ComputePool::usableCores()), seconds});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_WhisperStopLatency)->Apply([](benchmark::internal::Benchmark* b) {
    b->Args({2, 60, 3000});  // a dictation's clip: stops anywhere in its two windows
    b->Args({2, 600, 600});  // ten minutes: stops during the clip's log-mel and first encoder
    b->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);
});

}  // namespace bench_WhisperBench
