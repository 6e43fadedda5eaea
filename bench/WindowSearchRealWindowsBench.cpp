// Window search over real windows on the X display (run it under scripts/with-desktop): 30 plain
// text windows (xmessage) are opened, read once, then refreshed again after their captures went
// stale, so every window is captured anew while its text comes from the recogniser's cache (the
// pixels did not change). Goal: 30 windows in 100 ms. A second figure times one capture alone.
//
// Run as `taskset -c CORES scripts/with-desktop build/ci/bench/quorlane_bench
// --benchmark_filter=RealWindow`, so the X server shares the cores; three runs each, machine load
// 10-16 from other work:
//                                   two cores (4,5)      six cores (2-7)
//   before: each PNG compressed twice (measured, then written), small windows encoded again
//   as their own thumbnail
//     refresh of 30 windows         143-162 ms           119-155 ms
//     one capture                   3.4-3.5 ms           4.9-7.0 ms
//   after: one compression per PNG, a window no bigger than a thumbnail is its own thumbnail
//     refresh of 30 windows         50-73 ms             33-37 ms
//     one capture                   1.1-1.4 ms           1.0-1.6 ms
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/search/TesseractTextRecognizer.hpp"
#include "platform/search/X11WindowCapturer.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchRuntime.hpp"
#include "support/ManualClock.hpp"

extern char** environ;

namespace bench_WindowSearchRealWindowsBench {

using namespace quorlane;
using namespace std::chrono_literals;

constexpr int windowCount = 30;

// The windows a benchmark opened, closed by their process ids when it ends.
class OpenWindows {
public:
    ~OpenWindows() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void open(const std::string& title, const std::string& geometry, const std::string& text) {
        std::vector<std::string> args{"xmessage", "-title", title, "-geometry", geometry, text};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "xmessage", nullptr, nullptr, argv.data(), environ) == 0) pids_.push_back(pid);
    }

private:
    std::vector<pid_t> pids_;
};

struct NoFocus final : WindowFocusing {
    bool raise(const WindowInfo&) override { return true; }
};

std::vector<WindowInfo> benchWindows(X11WindowEnumerator& enumerator) {
    std::vector<WindowInfo> found;
    for (auto& window : enumerator.windows())
        if (window.title && window.title->starts_with("Bench note ")) found.push_back(window);
    return found;
}

// Opens the windows and waits until they are all listed; false when there is no display.
bool openBenchWindows(OpenWindows& windows, X11WindowEnumerator& enumerator) {
    if (std::getenv("DISPLAY") == nullptr) return false;
    for (int i = 0; i < windowCount; ++i)
        windows.open("Bench note " + std::to_string(i),
                     "300x90+" + std::to_string(10 + (i % 5) * 310) + "+" + std::to_string(40 + (i / 5) * 130),
                     "Quarterly budget review, note " + std::to_string(i) + ": travel, equipment and the lease.");
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (benchWindows(enumerator).size() < windowCount && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);  // let them paint
    return benchWindows(enumerator).size() == windowCount;
}

void BM_RefreshRecapturingThirtyRealWindows(benchmark::State& state) {
    auto enumerator = std::make_shared<X11WindowEnumerator>();
    OpenWindows windows;
    if (!openBenchWindows(windows, *enumerator)) {
        state.SkipWithError("needs an X display with xmessage (run under scripts/with-desktop)");
        return;
    }
    // Only the benchmark's own windows, so the figure does not depend on the desktop.
    struct BenchEnumerator final : WindowEnumerating {
        std::shared_ptr<X11WindowEnumerator> inner;
        std::vector<WindowInfo> windows() override { return benchWindows(*inner); }
    };
    auto listed = std::make_shared<BenchEnumerator>();
    listed->inner = enumerator;
    auto clock = std::make_shared<ManualClock>();
    WindowSearchConfiguration config;
    config.observability = WindowSearchConfiguration::ObservabilityTier::picker;  // thumbnails too
    WindowSearchRuntime::Services services{listed, std::make_shared<TesseractTextRecognizer>(),
                                           std::make_shared<HashedNgramEmbedding>(), std::make_shared<NoFocus>(),
                                           clock, 0};
    WindowSearchRuntimeComponentFactory factory{
        [](const WindowSearchConfiguration& cfg) { return std::make_shared<X11WindowCapturer>(cfg.captureScale); }, {},
        [](const WindowSearchConfiguration&) { return std::make_shared<NoTabEnumerator>(); }};
    auto runtime = std::make_shared<WindowSearchRuntime>(services, factory, config);
    runtime->start();
    runtime->search("budget", {});  // reads every window once
    for (auto _ : state) {
        state.PauseTiming();
        clock->advance(std::chrono::seconds(6));  // every capture is stale now
        state.ResumeTiming();
        benchmark::DoNotOptimize(runtime->search("budget", {}));
    }
    state.counters["windows"] = static_cast<double>(runtime->indexEntries().size());
    runtime->stop();
}
BENCHMARK(BM_RefreshRecapturingThirtyRealWindows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_CaptureOneRealWindow(benchmark::State& state) {
    X11WindowEnumerator enumerator;
    OpenWindows windows;
    if (!openBenchWindows(windows, enumerator)) {
        state.SkipWithError("needs an X display with xmessage (run under scripts/with-desktop)");
        return;
    }
    const auto target = benchWindows(enumerator).front();
    X11WindowCapturer capturer(WindowSearchConfiguration{}.captureScale);
    (void)capturer.snapshot(target, {});  // connects and redirects once
    for (auto _ : state) benchmark::DoNotOptimize(capturer.snapshot(target, {}));
}
BENCHMARK(BM_CaptureOneRealWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_WindowSearchRealWindowsBench
