// Release → text, the program's own share once the transcript is there (the endpoint excluded):
// what a take's delivery asks of the desktop before its text goes in (the focused window, the
// focused text object for the join, whether the target pastes PRIMARY, the clipboard's read-ahead
// and the staging of the text for the target alone) and the paste keystroke, into a real editor
// (mousepad) that runs or is stopped (SIGSTOP) for the whole measurement.
// Goal: under 20 ms either way. For comparison, the focus search that a take used to wait for,
// now bounded by its limit (500 ms).
//
// Run as `scripts/with-desktop build/ci/bench/quorlane_bench --benchmark_filter=ReleaseToText`.
// Measured on the shared 8-core machine (load 14-38 from other helpers' builds), three runs each:
//   before: the text object searched for at every take: 69-655 ms into a running application,
//           4.1-5.1 s into a stopped one (from the measurements of the same path)
//   after:  ReleaseToText/running      1.0-5.1 ms     ReleaseToText/stopped      0.6-2.1 ms
//           FocusSearch/running      355-511 ms     FocusSearch/stopped      501-506 ms
//           (the search no take waits for any more; it keeps its 500 ms limit)
//           ClipboardReadAhead/running 2.1-9.7 ms     ClipboardReadAhead/stopped 1002-1008 ms
// The last was the one wait on the target left before a paste: reading what the clipboard held,
// when the stopped application owns it, ended at the reader's 1 s bound. Now an owner that has
// not said what it holds within 100 ms leaves its clipboard alone and the take is typed:
// Measured with the read-ahead and the staging in ReleaseToText (load about 25, one run):
//           ReleaseToText/running      8.1 ms        ReleaseToText/stopped      3.5 ms
//           ClipboardReadAhead/running 10.8 ms       ClipboardReadAhead/stopped 107 ms
// With the destination looked up by process (X Resource) at each take (load about 30, one run):
//           ReleaseToText/running      7.4 ms        ReleaseToText/stopped      2.7 ms
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiFocusedTextObject.hpp"
#include "platform/accessibility/AtspiThread.hpp"
#include "platform/insertion/X11PasteKeystroke.hpp"
#include "platform/insertion/X11Pasteboard.hpp"
#include "platform/insertion/X11SelectionReader.hpp"
#include "support/SpawnedProgram.hpp"

namespace bench_ReleaseToTextBench {

using namespace quorlane;
using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> args) { return test::spawnProgram(std::move(args)); }
bool runs(std::vector<std::string> args) { return test::runsProgram(std::move(args)); }

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// An editor of its own, active, its text object known to the focus tracker; quit at the end.
class Editor {
public:
    Editor() {
        folder_ = std::filesystem::temp_directory_path() / ("quorlane-release-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        pid_ = spawn({"env", "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                      "XDG_DATA_HOME=" + (folder_ / "data").string(), "mousepad"});
    }
    ~Editor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // Empty when ready, else why not.
    std::string ready(X11PasteKeystroke& keystroke) {
        if (pid_ <= 0) return "mousepad did not start";
        if (!waitFor([&] { return runs({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)}); }, 20s))
            return "no mousepad window";
        if (!waitFor([&] { return keystroke.activeProcessID() == pid_; }, 10s)) {
            runs({"sh", "-c", "xdotool windowactivate --sync $(xdotool search --onlyvisible --pid " +
                                  std::to_string(pid_) + " | head -n1)"});
            if (!waitFor([&] { return keystroke.activeProcessID() == pid_; }, 10s)) return "mousepad is not active";
        }
        if (!waitFor([&] { return AtspiFocusedTextObject().identify(pid_).has_value(); }, 20s))
            return "the bus never named the editor's text object";
        return {};
    }

    pid_t pid() const { return pid_; }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// Stops the editor for the length of a benchmark.
class Stop {
public:
    Stop(pid_t pid, bool stopped) : pid_(stopped ? pid : -1) {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~Stop() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

private:
    pid_t pid_;
};

// The keystroke and the editor it pastes into, in that order (the editor quits first).
struct Target {
    X11PasteKeystroke keystroke{nullptr, Clock::system()};
    Editor editor;
};

// A target ready for `state`'s measurement; none when it is not, `state` told why.
std::unique_ptr<Target> readyTarget(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs the private desktop: run under scripts/with-desktop");
        return nullptr;
    }
    auto target = std::make_unique<Target>();
    if (const auto why = target->editor.ready(target->keystroke); !why.empty()) {
        state.SkipWithError(why.c_str());
        return nullptr;
    }
    return target;
}

void ReleaseToText(benchmark::State& state) {
    const auto target = readyTarget(state);
    if (!target) return;
    auto& keystroke = target->keystroke;
    const Editor& editor = target->editor;
    X11Pasteboard pasteboard([&] { return keystroke.activeWindowPastesPrimary(); });
    Stop stop(editor.pid(), state.range(0) != 0);
    std::uint64_t take = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(keystroke.focusedWindow());
        benchmark::DoNotOptimize(keystroke.focusedTextObject());
        const auto before = pasteboard.readAhead();
        benchmark::DoNotOptimize(pasteboard.destination());
        benchmark::DoNotOptimize(pasteboard.stage(++take, "dictated", before ? *before : PasteboardReading{}));
        benchmark::DoNotOptimize(keystroke.post());
    }
}
BENCHMARK(ReleaseToText)->ArgName("stopped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void FocusSearch(benchmark::State& state) {
    const auto target = readyTarget(state);
    if (!target) return;
    const Editor& editor = target->editor;
    Stop stop(editor.pid(), state.range(0) != 0);
    for (auto _ : state) {
        (void)AtspiThread::shared().run(
            [&] {
                benchmark::DoNotOptimize(findAtspiFocus(AtspiThread::shared().bus(), editor.pid(), 500ms,
                                                        [](const AtspiElement&, AtspiDeadline) { return true; }));
            },
            std::chrono::steady_clock::now() + 10s);
    }
}
// The clipboard's contents read ahead of the paste (to put them back after it), when the editor
// owns the clipboard: the one wait on the target left in a take's path, up to the reader's bound.
void ClipboardReadAhead(benchmark::State& state) {
    const auto target = readyTarget(state);
    if (!target) return;
    const Editor& editor = target->editor;
    runs({"xdotool", "type", "copied"});
    runs({"xdotool", "key", "ctrl+a", "ctrl+c"});
    const X11SelectionReader reader;
    const auto owned = [&] {
        const auto contents = reader.read("CLIPBOARD", std::chrono::steady_clock::now() + 1s);
        const auto text = contents.formats.find("text/plain");
        return text != contents.formats.end() && std::string(text->second.begin(), text->second.end()) == "copied";
    };
    if (!waitFor(owned, 10s)) {
        state.SkipWithError("the editor did not take the clipboard");
        return;
    }
    X11Pasteboard pasteboard;
    Stop stop(editor.pid(), state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(pasteboard.readAhead());
}
BENCHMARK(ClipboardReadAhead)->ArgName("stopped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK(FocusSearch)->ArgName("stopped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace bench_ReleaseToTextBench
