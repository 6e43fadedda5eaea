/*
 * Measures resampling and per-buffer speech detection on synthetic audio made before the timed
 * loops. The resampling benchmarks differ in converter lifetime: the live one keeps a single
 * converter across all iterations, while the finished take builds, feeds and finishes a new one
 * each time. The detection benchmark drives the detector and the meter from a simulated clock, so
 * minutes of audio pass without waiting. Each ends by turning its audio length and iteration count
 * into the same real-time factor.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "dictation/FilteredAudioCanonicalizer.hpp"
#include "dictation/MicrophoneLevelMeter.hpp"
#include "dictation/VoiceActivityDetector.hpp"

// Audio-path costs, reported as a real-time factor: seconds of audio handled per second of CPU.
// The target is well over 100x on one core.

namespace bench_CaptureBench {

using namespace quorlane;

// Sums three sines whose amplitudes add up to 0.45, so the samples stay well inside the range -1
// to 1.
std::vector<float> speechLike(double rate, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 1730 * t) +
                                    0.05 * std::sin(2 * std::numbers::pi * 5100 * t));
    }
    return out;
}

// The library divides the total by the elapsed CPU time: 0.01 s of audio over 1,000,000 iterations
// in 10 s of CPU gives 10,000 / 10 = 1000.
benchmark::Counter realTimeFactor(benchmark::State& state, double audioSecondsPerIteration) {
    return benchmark::Counter(audioSecondsPerIteration * static_cast<double>(state.iterations()),
                              benchmark::Counter::kIsRate);
}

// One live block at a time, as the audio thread converts it.
void BM_ResampleLiveBlock(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto blockSize = static_cast<std::size_t>(rate / 100);  // 10 ms buffers
    const std::vector<float> block = speechLike(rate, blockSize);
    // Lives across iterations, so state it carries from block to block is kept, as in a running
    // capture, and construction is not timed.
    FilteredAudioCanonicalizer canonicalizer;
    std::vector<float> out;
    out.reserve(1024);
    for (auto _ : state) {
        // Clearing keeps the reserved capacity, so output of up to 1024 samples a block causes no
        // allocation here.
        out.clear();
        canonicalizer.convert(block, rate, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realTimeFactor"] = realTimeFactor(state, static_cast<double>(blockSize) / rate);
}
BENCHMARK(BM_ResampleLiveBlock)->Arg(48000)->Arg(44100);

// A whole 30 s take, as finalising a recording resamples its stored blocks.
void BM_ResampleFinishedTake(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto blockSize = static_cast<std::size_t>(rate / 100);
    const std::vector<float> block = speechLike(rate, blockSize);
    constexpr int blocks = 3000;
    std::vector<float> out;
    // Room for 496,000 samples is reserved once, outside the timing, so growth of the output does
    // not blur the resampling cost.
    out.reserve(16000 * 31);
    for (auto _ : state) {
        // Each take needs its own converter, since finish closes the stream; building it is part
        // of the measured cost.
        FilteredAudioCanonicalizer canonicalizer;
        out.clear();
        for (int b = 0; b < blocks; ++b) canonicalizer.convert(block, rate, out);
        canonicalizer.finish(out);
        benchmark::DoNotOptimize(out.data());
    }
    // At 44100 Hz a block has 441 samples, so 3000 * 441 / 44100 = 30 s of audio per iteration.
    state.counters["realTimeFactor"] = realTimeFactor(state, blocks * static_cast<double>(blockSize) / rate);
}
BENCHMARK(BM_ResampleFinishedTake)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// Per buffer: the RMS of the block, voice-activity detection and the level meter.
void BM_VoiceActivityAndMeterPerBuffer(benchmark::State& state) {
    constexpr double rate = 48000;
    constexpr std::size_t blockSize = 480;
    const std::vector<float> speech = speechLike(rate, blockSize);
    const std::vector<float> quiet(blockSize, 0.001f);
    const VoiceActivityDetector::Config config{.onsetRMS = 0.008f,
                                               .silenceHangover = 0.6,
                                               .maxClip = 300,
                                               .minSpeech = 0.2,
                                               .speechFactor = 3.0f,
                                               .silenceFactor = 1.6f};
    // Simulated time: it moves 10 ms per buffer, however fast the loop runs, so the detector sees
    // durations that match the audio.
    MonotonicTime now{};
    VoiceActivityDetector vad(config, now);
    MicrophoneLevelMeter meter;
    std::int64_t buffer = 0;
    for (auto _ : state) {
        // Two seconds of speech, then a second of quiet, over and over.
        const auto& samples = (buffer % 300) < 200 ? speech : quiet;
        // The speech block comes out at roughly 0.2, far above the onset level of 0.008, and the
        // quiet one at 0.001, below it, so the two stretches fall on different sides of the
        // threshold.
        float sum = 0;
        for (float s : samples) sum += s * s;
        const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
        now += std::chrono::milliseconds(10);
        ++buffer;
        auto decision = vad.process(rms, now);
        // A stop ends the utterance, so a new detector starts at the current simulated time and
        // the next stretch of speech is detected afresh.
        if (decision.kind == VoiceActivityDetector::Decision::Kind::stopped) vad = VoiceActivityDetector(config, now);
        benchmark::DoNotOptimize(decision);
        benchmark::DoNotOptimize(meter.observe(MicrophoneLevelReading{rms, now, MonotonicTime{}}));
    }
    state.counters["realTimeFactor"] = realTimeFactor(state, static_cast<double>(blockSize) / rate);
}
BENCHMARK(BM_VoiceActivityAndMeterPerBuffer);

}  // namespace
using namespace bench_CaptureBench;
