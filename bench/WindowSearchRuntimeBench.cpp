// The window-search runtime's cost of a refresh over windows that did not change. The reading of
// a window's text is measured in WindowTextRecognitionBench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/PngCodec.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/TextRecognizing.hpp"
#include "search/WindowCapturing.hpp"
#include "search/WindowEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchRuntime.hpp"

namespace bench_WindowSearchRuntimeBench {

using namespace quorlane;

// Times repeated searches against a fake desktop, so the figure holds the runtime's own work and
// no X server or text recogniser. One object plays enumerator, capturer, recogniser and focuser:
// the listed windows go through snapshot, whose image carries the window along, and recognizeText
// builds its line from that window's id. The list is filled before the runtime is built and stays
// the same afterwards. One untimed search comes before the timed ones.
struct StillDesktop final : WindowEnumerating, WindowCapturing, TextRecognizing, WindowFocusing {
    std::vector<WindowInfo> listed;
    // The buffer must match the image size: 8 x 8 pixels at 4 bytes each make 256 bytes.
    std::vector<std::uint8_t> png = *encodePng(RgbaImage{8, 8, std::vector<std::uint8_t>(256, 200)});

    std::vector<WindowInfo> windows() override { return listed; }
    std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& w, std::stop_token) override {
        // Every window gets the same pixels, so the window passed along here is all that tells the
        // captures apart.
        return CapturedImage{CapturedImage::ImageHandle::png(png), 1, w, {}, std::nullopt};
    }
    std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token) override {
        // Window 7 reads as "window 7 quarterly budget review notes", so every text differs yet
        // contains the searched word "budget".
        return {"window " + std::to_string(image.windowRef.windowID) + " quarterly budget review notes"};
    }
    bool raise(const WindowInfo&) override { return true; }
};

// Goal: under 100 ms for 30 windows that were read less than 5 s ago (nothing is read again).
void BM_RefreshThirtyUnchangedWindows(benchmark::State& state) {
    auto desktop = std::make_shared<StillDesktop>();
    for (std::uint32_t id = 1; id <= 30; ++id) {
        WindowInfo w;
        w.windowID = id;
        w.pid = static_cast<std::int32_t>(id);
        w.appName = "App " + std::to_string(id);
        w.title = "Document " + std::to_string(id);
        w.frame = Rect{{0, 0}, {800, 600}};
        w.isOnScreen = true;
        desktop->listed.push_back(w);
    }
    WindowSearchConfiguration config;
    config.observability = WindowSearchConfiguration::ObservabilityTier::silent;
    WindowSearchRuntime::Services services{desktop, desktop, std::make_shared<HashedNgramEmbedding>(), desktop,
                                           Clock::system(), 0, {}};
    // The capturer factory ignores the configuration and hands back the shared desktop.
    WindowSearchRuntimeComponentFactory factory{
        [desktop](const WindowSearchConfiguration&) { return desktop; }, {},
        [](const WindowSearchConfiguration&) { return std::make_shared<NoTabEnumerator>(); }};
    auto runtime = std::make_shared<WindowSearchRuntime>(services, factory, config);
    runtime->start();
    runtime->search("budget", {});  // the first pass reads every window
    for (auto _ : state) benchmark::DoNotOptimize(runtime->search("budget", {}));
    runtime->stop();
}
// Without UseRealTime, the iteration count follows the CPU time of the benchmark's own thread.
BENCHMARK(BM_RefreshThirtyUnchangedWindows)->Unit(benchmark::kMillisecond);

}  // namespace bench_WindowSearchRuntimeBench
