// How long a verified frame write holds the window manager's queue while the window manager is
// stopped (SIGSTOP): the write budget (one display refresh), never the half second a late
// confirmation is given in the background. On the X server of DISPLAY, with the openbox of
// scripts/with-desktop; without them the benchmark reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11/X11WindowController.hpp"
#include "support/DesktopProcess.hpp"
#include "support/PointerPosition.hpp"

#include <X11/Xlib.h>

namespace bench_HungWindowManagerWriteBench {

using namespace quorlane;


void BM_VerifiedWriteWhileTheWindowManagerIsStopped(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    const auto openbox = test::desktopProcess("openbox");
    if (display == nullptr || !openbox) {
        if (display != nullptr) XCloseDisplay(display);
        state.SkipWithError("needs the X display and openbox of scripts/with-desktop");
        return;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 200, 420, 260, 0, 0, 0xffffff);
    XMapWindow(display, window);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // managed and framed by openbox
    // Wherever openbox placed it: the pointer into it, and its place on the screen read back.
    XWarpPointer(display, None, window, 0, 0, 0, 0, 210, 130);
    XSync(display, False);
    const Point pointer = test::pointerPosition(display);
    X11WindowController controller;
    const auto target = controller.windowUnderCursor(pointer);
    if (!target) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        state.SkipWithError("no window under the pointer");
        return;
    }
    const Rect start = target->startFrame();
    kill(*openbox, SIGSTOP);
    double step = 20;
    for (auto _ : state) {
        Rect frame = start;
        frame.origin.x += step;
        step = -step;
        benchmark::DoNotOptimize(target->commit(FramePlan{frame, WindowWritePlan::verifiedFullFrame}));
    }
    kill(*openbox, SIGCONT);
    state.counters["budgetMs"] =
        std::chrono::duration<double, std::milli>(X11WindowController::defaultWriteBudget).count();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

BENCHMARK(BM_VerifiedWriteWhileTheWindowManagerIsStopped)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_HungWindowManagerWriteBench
