// What the event tap costs while the mouse merely moves and no chord or hotkey is held: the tap
// thread's CPU time per motion at 800 Hz, on the X server of DISPLAY (run inside
// scripts/with-desktop). Without a display the benchmark reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "input/InputEventHub.hpp"
#include "platform/x11/X11EventTapSource.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace bench_EventTapIdleBench {

using namespace quorlane;

// The clock passed in decides whose CPU time is read: the whole process or just the calling
// thread.
double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Reads the tap's counter from its text summary: the 12 characters of the label are skipped and
// parsing stops at the first non-digit. A summary without the label counts as 0.
std::uint64_t mouseEvents(const X11EventTapSource& tap) {
    const std::string summary = tap.diagnosticsSummary();
    const auto at = summary.find("mouseEvents=");
    return at == std::string::npos ? 0 : std::strtoull(summary.c_str() + at + 12, nullptr, 10);
}

void BM_IdleTapPerMotionAt800Hz(benchmark::State& state) {
    const char* name = std::getenv("DISPLAY");
    Display* display = name && *name ? XOpenDisplay(name) : nullptr;
    if (!display) {
        state.SkipWithError("needs an X display: run under scripts/with-desktop");
        return;
    }
    auto tap = std::make_shared<X11EventTapSource>(EventKinds::all);
    auto hub = InputEventHub::create(tap);
    std::atomic<std::uint64_t> delivered{0};
    auto gestures = hub->subscription(EventKinds::windowGestures);
    auto keyboard = hub->subscription(EventKinds::keyboardAndClicks);
    // Both subscriptions stay active during the run, so the hub has real subscribers to consider
    // for each motion.
    gestures->start([&](const InputEvent&) { delivered.fetch_add(1, std::memory_order_relaxed); });
    keyboard->start([&](const InputEvent&) {});
    constexpr int motionsPerIteration = 200;
    // 1250 microseconds is 1/800 s, so 200 motions take about 250 ms.
    const auto period = std::chrono::microseconds(1250);
    double tapCpu = 0;
    std::uint64_t motions = 0;
    for (auto _ : state) {
        const std::uint64_t before = mouseEvents(*tap);
        const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double ownBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < motionsPerIteration; ++i) {
            // Steps alternate left and right, so the pointer does not drift towards a screen edge,
            // where motion would stop.
            XTestFakeRelativeMotionEvent(display, i % 2 ? 1 : -1, 0, CurrentTime);
            XFlush(display);
            // Sleeping until points on a fixed schedule keeps one late wake-up from delaying all
            // later motions.
            next += period;
            std::this_thread::sleep_until(next);
        }
        XSync(display, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // XSync shows that the server has handled the requests, not that the tap has read the
        // events, so the counter is polled, for at most 5 s.
        while (mouseEvents(*tap) < before + motionsPerIteration && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Process time minus this thread's own leaves the other threads' CPU, without the cost of
        // sending and polling. If the process used 9 ms and this thread 5 ms, 4 ms over 200
        // motions is 20 microseconds each, or 1.6% of a core at 800 Hz.
        tapCpu += (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ownBefore);
        // Adds the motions actually counted, so the average still holds if some arrived late or
        // were merged.
        motions += mouseEvents(*tap) - before;
    }
    state.counters["tapCpuMicrosecondsPerMotion"] = motions ? tapCpu / double(motions) * 1e6 : 0;
    // The share of one core the tap takes at 800 motions a second.
    state.counters["tapCorePercentAt800Hz"] = motions ? tapCpu / double(motions) * 800 * 100 : 0;
    state.counters["deliveredEvents"] = double(delivered.load());
    gestures->stop();
    keyboard->stop();
    XCloseDisplay(display);
}
BENCHMARK(BM_IdleTapPerMotionAt800Hz)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench_EventTapIdleBench
