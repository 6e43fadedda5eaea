// The main thread's share of one window search, with the trace overlay on: the warm-up and the
// dispatch of the search, then every progress event the application folds into the trace and
// the overlay, over 30 windows that all changed since the last search (each is read again, the
// heaviest stream of events). The search itself runs on the pool, as in the application.
// Goal: no single turn of the main thread longer than 16 ms. Reported per search: the main
// thread's CPU time in all ("mainThreadMs") and its longest turn of the event loop ("longestTurnMs").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/search/SearchFeature.hpp"
#include "app/search/WindowSearchBridge.hpp"
#include "app/search/WindowSearchTraceOverlay.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/PngCodec.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/TextRecognizing.hpp"
#include "search/WindowCapturing.hpp"
#include "search/WindowEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchRuntime.hpp"

namespace bench_WindowSearchMainThreadBench {

using namespace quorlane;

void ensureMainThreadApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "quorlane_bench";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static auto* application = new QApplication(argc, argv);
        (void)application;
    }
    static const bool attached = [] {
        QtMainThread::shared()->attach();
        return true;
    }();
    (void)attached;
}

double threadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Thirty document windows whose titles the benchmark changes before every search.
struct BusyDesktop final : WindowEnumerating, WindowCapturing, TextRecognizing, WindowFocusing {
    std::mutex mutex;
    std::vector<WindowInfo> listed;
    std::vector<std::uint8_t> png = *encodePng(RgbaImage{64, 40, std::vector<std::uint8_t>(64 * 40 * 4, 220)});

    std::vector<WindowInfo> windows() override {
        std::lock_guard lock(mutex);
        return listed;
    }
    std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& w, std::stop_token) override {
        return CapturedImage{CapturedImage::ImageHandle::png(png), 1, w, {}, std::nullopt};
    }
    std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token) override {
        const auto id = std::to_string(image.windowRef.windowID);
        return {"Quarterly budget review " + id, "Travel, equipment and the office lease " + id,
                "Send corrections to the finance team before Thursday"};
    }
    bool raise(const WindowInfo&) override { return true; }
    void renameAll(int generation) {
        std::lock_guard lock(mutex);
        for (auto& w : listed) w.title = "Document " + std::to_string(w.windowID) + " v" + std::to_string(generation);
    }
};

void BM_WindowSearchMainThreadPerSearch(benchmark::State& state) {
    ensureMainThreadApplication();
    auto desktop = std::make_shared<BusyDesktop>();
    for (std::uint32_t id = 1; id <= 30; ++id) {
        WindowInfo w;
        w.windowID = id;
        w.pid = static_cast<std::int32_t>(1000 + id);
        w.appName = "App " + std::to_string(id);
        w.frame = Rect{{0, 0}, {1280, 800}};
        w.isOnScreen = true;
        desktop->listed.push_back(w);
    }
    WindowSearchConfiguration config;
    config.observability = WindowSearchConfiguration::ObservabilityTier::trace;
    WindowSearchRuntime::Services services{desktop, desktop, std::make_shared<HashedNgramEmbedding>(), desktop,
                                           Clock::system(), 0, {}};
    WindowSearchRuntimeComponentFactory factory{
        [desktop](const WindowSearchConfiguration&) { return desktop; }, {},
        [](const WindowSearchConfiguration&) { return std::make_shared<NoTabEnumerator>(); }};
    auto runtime = std::make_shared<WindowSearchRuntime>(services, factory, config);
    auto feature = std::make_shared<WindowSearchFeatureRuntime>(runtime);

    WindowSearchBridge bridge(WindowSearchBridge::Services{});
    // As the application shell delivers them: each event is one piece of main-thread work.
    runtime->onEvent = [&bridge](const WindowSearchEvent& event) {
        QtMainThread::shared()->post([&bridge, event] { bridge.applyWindowSearchEvent(event); });
    };
    feature->start();

    // One search over the same windows, and the overlay's first showing, ahead of the timing.
    const auto searchOnce = [&](double* totalMs, double* longestMs) {
        std::atomic<bool> done{false};
        const double begin = threadCpuMilliseconds();
        feature->warm();
        feature->searchAndAct("finance team budget", WindowSearchInput::text, [&done](bool) { done = true; });
        double longest = threadCpuMilliseconds() - begin;
        while (!done) {
            const double turn = threadCpuMilliseconds();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            longest = std::max(longest, threadCpuMilliseconds() - turn);
        }
        if (totalMs != nullptr) *totalMs += threadCpuMilliseconds() - begin;
        if (longestMs != nullptr) *longestMs = std::max(*longestMs, longest);
    };
    searchOnce(nullptr, nullptr);

    double totalMs = 0;
    double longestMs = 0;
    int generation = 0;
    for (auto _ : state) {
        desktop->renameAll(++generation);
        searchOnce(&totalMs, &longestMs);
    }
    feature->stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    state.counters["mainThreadMs"] = totalMs / static_cast<double>(state.iterations());
    state.counters["longestTurnMs"] = longestMs;
}
BENCHMARK(BM_WindowSearchMainThreadPerSearch)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace bench_WindowSearchMainThreadBench
