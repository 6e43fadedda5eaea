// The dictation indicator's level meter while visible: one paint of its row per display refresh.
// At 60 Hz the cost per paint times 60 is its share of one core (goal: under 1 %, i.e. under
// about 170 µs per paint). Measured on a loaded 8-core machine (ci build): 50 µs per paint, about
// 0.3 % of a core at 60 Hz.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "app/indicator/MicrophoneLevelView.hpp"

namespace {

QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "quorlane_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* application = new QApplication(argc, argv);
    return *application;
}

void BM_MicrophoneLevelViewPaint(benchmark::State& state) {
    offscreenApplication();
    quorlane::MicrophoneLevelView view;
    view.resize(356, 30);
    QImage image(356, 30, QImage::Format_ARGB32_Premultiplied);
    float level = 0;
    for (auto _ : state) {
        // A new reading each frame, as while the user speaks.
        level = level > 0.95F ? 0.05F : level + 0.037F;
        quorlane::MicrophoneLevelSample sample{level, level, -20, {}, {}};
        view.setState(quorlane::MicrophoneInputState::live(sample));
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.render(&painter);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_MicrophoneLevelViewPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
