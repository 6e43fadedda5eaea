// The window manager's drag path with its real queue, clock and scheduler against a window that
// only records its writes: how many frame writes a second a drag makes (at most the display's
// refresh rate) and how long a pointer event waits until the write that carries it, and the cost
// of one pointer event on the event-tap thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "windows/WindowManagerEngine.hpp"

namespace bench_WindowManagerBench {

using namespace quorlane;
using SteadyClock = std::chrono::steady_clock;

class DirectSource final : public EventTapping {
public:
    bool start(Handler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    void stop() override { handler_ = nullptr; }
    void emit(const InputEvent& event) { handler_(event); }

private:
    Handler handler_;
};

// Records when each write arrived and which pointer event it carries (the event's number is
// its x coordinate, so the write's x tells which one it was).
class RecordingWindow final : public WindowCommitting {
public:
    Rect startFrame() const override { return Rect{{0, 0}, {400, 300}}; }
    WindowCommitOutcome commit(const FramePlan& plan) override {
        std::lock_guard lock(mutex);
        writes.push_back({SteadyClock::now(), plan.frame.origin.x});
        return WindowCommitOutcome::applied();
    }

    struct Write {
        SteadyClock::time_point at;
        double x;
    };
    std::mutex mutex;
    std::vector<Write> writes;
};

class OneWindow final : public WindowControlling {
public:
    explicit OneWindow(std::shared_ptr<RecordingWindow> window) : window_(std::move(window)) {}
    std::shared_ptr<WindowCommitting> windowUnderCursor(Point) override { return window_; }

private:
    std::shared_ptr<RecordingWindow> window_;
};

const Modifier moveChord = Modifier::option | Modifier::command;

std::shared_ptr<WindowManagerEngine> makeEngine(std::shared_ptr<DirectSource> source,
                                                std::shared_ptr<RecordingWindow> window, int framesPerSecond) {
    const Rect screen{{0, 0}, {100000, 2000}};
    ScreenSnapshot screens{{DisplayGeometry(1, screen, screen, framesPerSecond)}};
    WindowManagerSettings settings;
    settings.snap.enabled = false;
    auto runtime = WindowManagerEngine::Runtime::production();
    runtime.profiling = false;
    auto engine = WindowManagerEngine::create(settings, source, std::make_shared<OneWindow>(std::move(window)),
                                              std::move(screens), runtime);
    engine->start();
    return engine;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// A one-second drag with a 1000 Hz mouse on a display of the given refresh rate.
void BM_DragWritesAndLatency(benchmark::State& state) {
    const int framesPerSecond = static_cast<int>(state.range(0));
    constexpr int eventsPerSecond = 1000;
    constexpr auto dragLength = std::chrono::seconds(1);
    double writesPerSecond = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        auto source = std::make_shared<DirectSource>();
        auto window = std::make_shared<RecordingWindow>();
        auto engine = makeEngine(source, window, framesPerSecond);
        source->emit(InputEvent::modifiersChanged(moveChord, {0, 100}));

        std::vector<SteadyClock::time_point> emitted;
        const auto begin = SteadyClock::now();
        const auto step = std::chrono::nanoseconds(1'000'000'000 / eventsPerSecond);
        for (int i = 1; SteadyClock::now() - begin < dragLength; ++i) {
            std::this_thread::sleep_until(begin + i * step);
            emitted.push_back(SteadyClock::now());
            source->emit(InputEvent::mouseMoved({double(emitted.size()), 100}, moveChord));
        }
        const auto end = SteadyClock::now();
        engine->stop();
        engine.reset();
        // Let the queue finish what was in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        std::lock_guard lock(window->mutex);
        std::size_t during = 0;
        for (const auto& write : window->writes) {
            if (write.at > end) continue;
            ++during;
            const auto index = static_cast<std::size_t>(write.x);  // the cursor started at x = 0
            if (index == 0 || index > emitted.size()) continue;
            latencies.push_back(std::chrono::duration<double, std::micro>(write.at - emitted[index - 1]).count());
        }
        writesPerSecond = double(during) / std::chrono::duration<double>(end - begin).count();
    }
    state.counters["writes_per_s"] = writesPerSecond;
    state.counters["display_hz"] = framesPerSecond;
    state.counters["latency_p50_us"] = percentile(latencies, 0.5);
    state.counters["latency_p90_us"] = percentile(latencies, 0.9);
    state.counters["latency_max_us"] = percentile(latencies, 1.0);
}
BENCHMARK(BM_DragWritesAndLatency)->Arg(60)->Arg(144)->Arg(240)->Iterations(1)->Unit(benchmark::kMillisecond);

// What one pointer event costs the event-tap thread while a drag is paced: coalescing only.
void BM_PointerEventOnTheTapThread(benchmark::State& state) {
    auto source = std::make_shared<DirectSource>();
    auto window = std::make_shared<RecordingWindow>();
    auto engine = makeEngine(source, window, 60);
    source->emit(InputEvent::modifiersChanged(moveChord, {0, 100}));
    double x = 0;
    for (auto _ : state) source->emit(InputEvent::mouseMoved({x += 1, 100}, moveChord));
    state.SetItemsProcessed(state.iterations());
    engine->stop();
}
BENCHMARK(BM_PointerEventOnTheTapThread);

}  // namespace
using namespace bench_WindowManagerBench;
