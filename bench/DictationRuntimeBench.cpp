#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dictation/SttRuntime.hpp"
#include "support/ManualClock.hpp"

// The dictation runtime's own overhead: from the hotkey's release to the text handed to the
// inserter, with a recorder and an engine that answer at once (goal: under 20 ms).

namespace bench_DictationRuntimeBench {

using namespace quorlane;

// Keeps the runtime's handler, so the benchmark can inject key events by calling it directly once
// the runtime has started.
struct InstantTap final : EventTapping {
    Handler handler;
    bool start(Handler h) override {
        handler = std::move(h);
        return true;
    }
    void stop() override {}
};

// The atomic exchange lets one start win and one stop collect the take: a second start returns
// false and a stop without a capture returns nothing.
struct InstantRecorder final : AudioCapturing {
    std::atomic<bool> capturing{false};
    bool start() override { return start(std::nullopt); }
    bool start(const std::optional<std::string>&) override { return !capturing.exchange(true); }
    std::optional<CapturedAudio> stopAndFinalize() override {
        if (!capturing.exchange(false)) return std::nullopt;
        return CapturedAudio(std::vector<float>(16000, 0.1f), CapturedAudio::canonicalSampleRate);
    }
    void cancel() override { capturing = false; }
    bool isCapturing() const override { return capturing; }
};

struct InstantEngine final : Transcribing {
    SpeechToTextBackend backend() const override { return SpeechToTextBackend::appleSpeechAnalyzer; }
    bool prepare(std::stop_token) override { return true; }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio&, std::stop_token) override {
        return std::string("the quick brown fox");
    }
};

// The count changes under the mutex and is announced after the mutex is released, so the woken
// waiter need not block on it.
struct SignallingInserter final : TextInserting {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    bool insert(const std::string&, std::stop_token) override {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
        return true;
    }
};

void BM_ReleaseToTextHandedToTheInserter(benchmark::State& state) {
    auto clock = std::make_shared<ManualClock>();
    auto tap = std::make_shared<InstantTap>();
    auto recorder = std::make_shared<InstantRecorder>();
    auto inserter = std::make_shared<SignallingInserter>();
    auto engine = std::make_shared<InstantEngine>();
    SpeechToTextConfiguration configuration;
    configuration.enabled = true;
    configuration.hotkeyStartDelay = 0;
    configuration.hyperMode = false;
    configuration.prewarmInstalledModels = false;
    SttRuntime::Dependencies d;
    d.tap = tap;
    d.capture = recorder;
    d.inserter = inserter;
    // One object serves as both clock and scheduler, so timestamps and timers advance together.
    d.clock = clock;
    d.scheduler = clock;
    d.transcriberFactory = [engine](SpeechToTextBackend, const APIEndpointConfig&, const std::optional<std::string>&) {
        return engine;
    };
    auto runtime = SttRuntime::make(configuration, std::move(d));
    runtime->start();
    runtime->flush();
    for (auto _ : state) {
        const int before = inserter->count;
        // Pressing may start the recorder on another thread, hence the wait for it to be
        // capturing; releasing sooner could end a take that had not begun.
        tap->handler(InputEvent::modifiersChanged(Modifier::control | Modifier::option, {}));
        while (!recorder->isCapturing()) std::this_thread::yield();
        // Gives the hold a length of one second without really waiting.
        clock->advance(std::chrono::seconds(1));
        const auto released = std::chrono::steady_clock::now();
        // An empty modifier set means that no key is held any more, which is the release.
        tap->handler(InputEvent::modifiersChanged(Modifier{}, {}));
        std::unique_lock lock(inserter->mutex);
        // Comparing with the earlier count catches an insert that finished before the wait: with 7
        // before and 8 now, it returns at once.
        inserter->changed.wait(lock, [&] { return inserter->count > before; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count());
    }
    runtime->stop();
    runtime->flush();
}
BENCHMARK(BM_ReleaseToTextHandedToTheInserter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace bench_DictationRuntimeBench
