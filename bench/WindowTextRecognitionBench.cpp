// Text recognition of one 1280x800 window of text: Tesseract in the process (as window search
// reads a window, one worker) against the tesseract command line on the same image, side by
// side. Goal: under 1.5 s on one core, and never slower than the command line. The image is
// rendered here with Qt (offscreen), so the benchmark needs no file of its own; the command-line
// benchmark says so and skips when the tesseract program (package tesseract-ocr) is absent.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/search/TesseractTextRecognizer.hpp"

namespace bench_WindowTextRecognitionBench {

using namespace quorlane;

// The process has one application object; the other Qt benchmarks may have made it already.
void ensureOffscreenApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "quorlane_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* application = new QApplication(argc, argv);
    (void)application;
}

constexpr const char* kParagraph =
    "The quarterly budget review covers travel, equipment and the new office lease. Marketing spent "
    "less than planned in October; the savings move to the customer research programme. Please check "
    "the attached spreadsheet before Thursday's meeting and send corrections to the finance team.";

// A light document window: a title line and paragraphs of 15 px text, as a text editor shows them.
const std::vector<std::uint8_t>& windowOfTextPng() {
    static const std::vector<std::uint8_t> png = [] {
        ensureOffscreenApplication();
        QImage image(1280, 800, QImage::Format_RGB32);
        image.fill(QColor(250, 250, 250));
        QPainter painter(&image);
        painter.setPen(QColor(30, 30, 30));
        QFont title("DejaVu Sans");
        title.setPixelSize(22);
        title.setBold(true);
        painter.setFont(title);
        painter.drawText(QRect(40, 24, 1200, 32), Qt::AlignLeft, "Budget review — notes.txt");
        QFont body("DejaVu Sans");
        body.setPixelSize(15);
        painter.setFont(body);
        int y = 80;
        for (int paragraph = 0; paragraph < 7; ++paragraph) {
            const QRect box(40, y, 1200, 100);
            QRect used;
            painter.drawText(box, Qt::TextWordWrap, QString::fromUtf8(kParagraph), &used);
            y += used.height() + 18;
        }
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }();
    return png;
}

std::string windowOfTextFile() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "quorlane-bench-window-text.png";
        const auto& png = windowOfTextPng();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
        return file.string();
    }();
    return path;
}

void BM_RecognizeWindowOfTextInProcess(benchmark::State& state) {
    const auto& png = windowOfTextPng();
    TesseractTextRecognizer recognizer({}, 1);
    std::size_t salt = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        // A different byte after the PNG's end keeps the recogniser's cache from answering.
        auto bytes = png;
        bytes.push_back(static_cast<std::uint8_t>(++salt));
        CapturedImage image{CapturedImage::ImageHandle::png(std::move(bytes)), 1, {}, {}, std::nullopt};
        const auto read = recognizer.recognizeText(image, {});
        lines = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_RecognizeWindowOfTextInProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RecognizeWindowOfTextCommandLine(benchmark::State& state) {
    if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
        state.SkipWithError("the tesseract command line is not installed (package tesseract-ocr): no comparison");
        return;
    }
    const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + windowOfTextFile() + "' - >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_RecognizeWindowOfTextCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace bench_WindowTextRecognitionBench
