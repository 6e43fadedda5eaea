/*
 * Feeds synthetic microphone buffers through the capture engine, then times a real capture start
 * against a sound server. The first benchmark swaps the platform driver for one that merely stores
 * the engine's callback, so the benchmark thread plays the audio thread and the whole path runs
 * inside its call. The second uses the PulseAudio engine and sleeps on a condition variable until
 * the first-buffer handler fires. In both, a take must be started before buffers flow and
 * cancelled before the next start.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/MicrophoneCaptureEngine.hpp"
#include "platform/pulse/PulseAudioCapture.hpp"
#include "platform/pulse/PulseContext.hpp"

// The capture path: the CPU the engine spends on one 10 ms device buffer (mono mix, checks,
// bookkeeping, handler calls), and, where a sound server answers, the time from a start request
// to the first buffer (the goal on the test desktop is under 150 ms once the source runs).

namespace bench_AudioCaptureBench {

using namespace quorlane;

// A driver the benchmark feeds from its own thread.
struct DirectDriver final : MicrophoneCaptureDriver {
    // Set by start and emptied by stop, so the benchmark may call it just between the two.
    BufferCallback callback;
    CaptureAudioFormat format() const override { return CaptureAudioFormat(48000, 2, 32, true, std::string("bench")); }
    std::optional<std::uint32_t> inputDeviceID() const override { return std::nullopt; }
    std::expected<void, std::string> start(BufferCallback onBuffer) override {
        callback = std::move(onBuffer);
        return {};
    }
    void stop() override { callback = nullptr; }
};

void BM_CapturePathPerTenMillisecondBuffer(benchmark::State& state) {
    DirectDriver* driver = nullptr;
    MicrophoneCaptureEngine::Dependencies dependencies;
    // The engine owns the driver; the raw pointer is kept on the side and refreshed whenever the
    // factory runs, so the loop feeds the latest driver made.
    dependencies.makeDriver = [&driver](const std::optional<std::string>&)
        -> std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string> {
        auto made = std::make_unique<DirectDriver>();
        driver = made.get();
        return made;
    };
    // Runs the work inline on the calling thread, so its cost stays in the measurement and no
    // queue thread is needed.
    dependencies.healthQueue = [](std::function<void()> work) { work(); };
    auto engine = MicrophoneCaptureEngine::make(std::move(dependencies));
    std::atomic<float> sink{0};
    engine->setLevelHandler([&](float rms) { sink.store(rms, std::memory_order_relaxed); });
    engine->setMeterHandler([&](float rms) { sink.store(rms, std::memory_order_relaxed); });
    engine->setSampleHandler([&](const CapturedAudioChunk& chunk) { sink.store(chunk.samples[0], std::memory_order_relaxed); });
    std::vector<float> interleaved(480 * 2);
    // Integer division gives both channels of a frame the same value: i = 6 and i = 7 both yield
    // frame 3.
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i / 2) / 48000));
    MicrophoneBuffer buffer;
    buffer.floatSamples = interleaved;
    buffer.frameLength = 480;
    buffer.channelCount = 2;
    buffer.sampleRate = 48000;

    std::int64_t inTake = 0;
    engine->start(std::nullopt);
    for (auto _ : state) {
        driver->callback(buffer);
        // A dictation is at most minutes long: start a fresh take every 30 s of audio.
        if (++inTake == 3000) {
            // Restarting is kept out of the timing, so the result covers buffer handling alone.
            state.PauseTiming();
            engine->cancel();
            engine->start(std::nullopt);
            inTake = 0;
            state.ResumeTiming();
        }
    }
    engine->cancel();
    // A buffer holds 10 ms, so 100 buffers/s is real time and 50,000 would be 500 times that.
    state.counters["buffers/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CapturePathPerTenMillisecondBuffer);

void BM_StartRequestToFirstBufferOnTheSoundServer(benchmark::State& state) {
    if (!PulseContext::shared().waitReady(std::chrono::milliseconds(1000))) {
        state.SkipWithError("no sound server (run under scripts/with-desktop)");
        return;
    }
    auto engine = PulseAudioCapture::makeEngine();
    std::mutex mutex;
    std::condition_variable arrived;
    bool first = false;
    engine->setOnFirstBuffer([&] {
        {
            std::lock_guard lock(mutex);
            first = true;
        }
        arrived.notify_all();
    });
    for (auto _ : state) {
        // Cleared before the start request, so a buffer that arrives while start is still running
        // counts.
        first = false;
        const auto begun = std::chrono::steady_clock::now();
        if (!engine->start(std::nullopt)) {
            state.SkipWithError("the default source did not open");
            return;
        }
        std::unique_lock lock(mutex);
        // The predicate also covers a buffer that came before the wait began: the flag is already
        // true and no notification is needed.
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return first; })) {
            state.SkipWithError("no first buffer within 5 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        // Released before cancelling, because the first-buffer handler takes the same mutex.
        lock.unlock();
        engine->cancel();
    }
}
// The thread mostly sleeps while it waits, so CPU time would say little; the loop reports its own
// wall-clock time.
BENCHMARK(BM_StartRequestToFirstBufferOnTheSoundServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace bench_AudioCaptureBench
