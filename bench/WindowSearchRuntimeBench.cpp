// The window-search runtime's costs: a refresh over windows that did not change, and the
// recognition of one window's text next to the tesseract command line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/PngCodec.hpp"
#include "platform/search/TesseractTextRecognizer.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/TextRecognizing.hpp"
#include "search/WindowCapturing.hpp"
#include "search/WindowEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchRuntime.hpp"

namespace bench_WindowSearchRuntimeBench {

using namespace quorlane;

struct StillDesktop final : WindowEnumerating, WindowCapturing, TextRecognizing, WindowFocusing {
    std::vector<WindowInfo> listed;
    std::vector<std::uint8_t> png = *encodePng(RgbaImage{8, 8, std::vector<std::uint8_t>(256, 200)});

    std::vector<WindowInfo> windows() override { return listed; }
    std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& w, std::stop_token) override {
        return CapturedImage{CapturedImage::ImageHandle::png(png), 1, w, {}, std::nullopt};
    }
    std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token) override {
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
    WindowSearchRuntimeComponentFactory factory{
        [desktop](const WindowSearchConfiguration&) { return desktop; }, {},
        [](const WindowSearchConfiguration&) { return std::make_shared<NoTabEnumerator>(); }};
    auto runtime = std::make_shared<WindowSearchRuntime>(services, factory, config);
    runtime->start();
    runtime->search("budget", {});  // the first pass reads every window
    for (auto _ : state) benchmark::DoNotOptimize(runtime->search("budget", {}));
    runtime->stop();
}
BENCHMARK(BM_RefreshThirtyUnchangedWindows)->Unit(benchmark::kMillisecond);

// Goal: under 1.5 s for a 1280x800 window of text on one core, and never slower than the
// tesseract command line on the same image. Set QUORLANE_BENCH_OCR_IMAGE to such a PNG (for
// instance a capture of a text window); the command line runs beside it when it is installed.
std::vector<std::uint8_t> benchImage() {
    const char* path = std::getenv("QUORLANE_BENCH_OCR_IMAGE");
    if (path == nullptr) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void BM_RecognizeWindowText(benchmark::State& state) {
    const auto png = benchImage();
    if (png.empty()) {
        state.SkipWithError("set QUORLANE_BENCH_OCR_IMAGE to a PNG of a window of text");
        return;
    }
    TesseractTextRecognizer recognizer({}, 1);
    std::size_t salt = 0;
    for (auto _ : state) {
        // A fresh byte at the end (after IEND) keeps the cache from answering.
        auto bytes = png;
        bytes.push_back(static_cast<std::uint8_t>(++salt));
        CapturedImage image{CapturedImage::ImageHandle::png(std::move(bytes)), 1, {}, {}, std::nullopt};
        benchmark::DoNotOptimize(recognizer.recognizeText(image, {}));
    }
}
BENCHMARK(BM_RecognizeWindowText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TesseractCommandLine(benchmark::State& state) {
    const char* path = std::getenv("QUORLANE_BENCH_OCR_IMAGE");
    if (path == nullptr || std::system("command -v tesseract >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs QUORLANE_BENCH_OCR_IMAGE and the tesseract command (package tesseract-ocr)");
        return;
    }
    const std::string command = std::string("OMP_THREAD_LIMIT=1 tesseract '") + path + "' - >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench_WindowSearchRuntimeBench
