// A take's way into the applications people use, from the moment the delivery begins (the
// clipboard's read-ahead, as the runtime does it after the release) through the paste keystroke to
// the application's first read of the text. Two figures per take, as manual time and counters:
//   ours_ms   read-ahead, staging and every wait on the target before the keystroke went out
//             (the join's Space included): the program's own share, goal under 20 ms;
//   text_ms   until the application began fetching the text (its own handling of the keystroke
//             included): release → text without the transcription.
// "joined" takes begin with the join's space, which goes in as a Space key before the paste.
//
// Run as `scripts/with-desktop --tray build/ci/bench/quorlane_bench --benchmark_filter=RealApplicationPaste`.
// Measured on the shared 8-core machine (load 16-20 from other builds), 8 takes each, medians in
// ms, ours / text (the first joined take's ours in brackets):
//   before: every take waited a 40 ms settle for a look at the new owner; Qt's answers to pings
//           (sent to the root window under StructureNotify) went unheard, so the first joined
//           take into a Qt application waited 300 ms after its Space and later ones 15 ms
//     mousepad  plain 46.7 / 52.9   joined 62.2 / 71.4 (51)
//     KWrite    plain 49.1 / 56.1   joined 68.5 / 73.7 (374)
//     Konsole   plain 48.6 / 56.3   joined 72.9 / 77.0 (376)
//   after: the keystroke goes once the target has answered a pair of pings sent with the staging
//          without looking; Qt's answers are heard and mark it as answering early, so its
//          Space is given 15 ms from the first take on
//     mousepad  plain  6.6 / 14.6   joined 28.8 / 39.4 (39)
//     KWrite    plain  7.5 / 13.6   joined 36.0 / 43.1 (36)
//     Konsole   plain  5.7 / 11.0   joined 35.8 / 43.4 (30)
// A joined take's share past 20 ms is the wait for the target to handle its Space: GTK's answer
// after it (mousepad), or the 15 ms a Qt application is given, whose answers never tell.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"
#include "platform/insertion/X11PasteKeystroke.hpp"
#include "platform/insertion/X11Pasteboard.hpp"
#include "support/SpawnedProgram.hpp"

namespace bench_RealApplicationPasteBench {

using namespace quorlane;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> args) { return test::spawnProgram(std::move(args)); }
bool runs(std::vector<std::string> args) { return test::runsProgram(std::move(args)); }

bool installed(const std::string& program) { return runs({"sh", "-c", "command -v " + program + " >/dev/null"}); }

// The coordinator's scheduled checks, run by the benchmark's own loop in place of an event loop.
class Timers {
public:
    void schedule(double seconds, std::function<void()> action) {
        due_.emplace(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds)),
                     std::move(action));
    }
    void runDue() {
        while (!due_.empty() && due_.begin()->first <= SteadyClock::now()) {
            auto action = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            action();
        }
    }

private:
    std::multimap<SteadyClock::time_point, std::function<void()>> due_;
};

// One application of its own, with its settings in a folder of its own; quit at the end.
class Application {
public:
    explicit Application(const std::string& program) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorlane-paste-bench-" + program + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::vector<std::string> command{"env", "HOME=" + folder_.string(),
                                         "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                         "XDG_DATA_HOME=" + (folder_ / "data").string(),
                                         "XDG_CACHE_HOME=" + (folder_ / "cache").string()};
        const auto out = (folder_ / "out.txt").string();
        if (program == "konsole") command.insert(command.end(), {"konsole", "--separate", "-e", "sh", "-c", "cat > " + out});
        else command.insert(command.end(), {program, out});
        pid_ = spawn(command);
    }
    ~Application() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Empty when its window is up and active, else why not. `env` runs the program as a child of
    // its own process, so the window is found by the class the program gives it.
    std::string ready(X11PasteKeystroke& keystroke, const std::string& windowClass) {
        if (pid_ <= 0) return "the application did not start";
        const auto until = SteadyClock::now() + 30s;
        while (SteadyClock::now() < until) {
            runs({"sh", "-c",
                  "w=$(xdotool search --onlyvisible --class '" + windowClass +
                      "' | head -n1) && [ -n \"$w\" ] && xdotool windowactivate --sync $w"});
            if (keystroke.activeProcessID() &&
                runs({"sh", "-c",
                      "xdotool search --onlyvisible --class '" + windowClass + "' | grep -qx \"$(xdotool getactivewindow)\""}))
                return {};
            std::this_thread::sleep_for(200ms);
        }
        return "the application's window did not become active";
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

struct Figures {
    std::vector<double> ours;
    std::vector<double> text;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void paste(benchmark::State& state, const std::string& program, const std::string& windowClass) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs the private desktop: run under scripts/with-desktop --tray");
        return;
    }
    if (!installed(program)) {
        state.SkipWithError((program + " is not installed").c_str());
        return;
    }
    const bool joined = state.range(0) != 0;
    auto keystroke = std::make_shared<X11PasteKeystroke>(nullptr, Clock::system());
    Application application(program);
    if (const auto why = application.ready(*keystroke, windowClass); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    auto pasteboard = std::make_shared<X11Pasteboard>([keystroke] { return keystroke->activeWindowPastesPrimary(); });
    Timers timers;
    std::optional<SteadyClock::time_point> keystrokeAt;
    auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
        pasteboard,
        [&](bool leadingSpace) {
            const auto outcome = keystroke->post(leadingSpace);
            keystrokeAt = SteadyClock::now();
            return outcome;
        },
        [&](double seconds, std::function<void()> action) { timers.schedule(seconds, std::move(action)); });
    coordinator->setPostSpace([keystroke] { return keystroke->postSpace(); });
    coordinator->setTypingInsertsText([keystroke] { return keystroke->activeWindowTakesTypedText(); });
    Figures figures;
    // A first take for the application to begin its text with; the benchmarked ones follow it.
    const auto pump = [&](const std::function<bool()>& done, std::chrono::milliseconds bound) {
        const auto until = SteadyClock::now() + bound;
        while (!done() && SteadyClock::now() < until) {
            timers.runDue();
            std::this_thread::sleep_for(200us);
        }
        return done();
    };
    coordinator->insert("start", false, {}, coordinator->readAhead());
    pump([&] { return !coordinator->hasPendingRestore(); }, 10s);
    for (auto _ : state) {
        keystrokeAt.reset();
        const auto begin = SteadyClock::now();
        const auto before = coordinator->readAhead();
        if (!coordinator->insert(joined ? " take" : "take", false, {}, before)) {
            state.SkipWithError("the take was not inserted");
            return;
        }
        const auto take = coordinator->generation();
        std::optional<SteadyClock::time_point> fetchedAt;
        pump(
            [&] {
                const auto seen = pasteboard->progress(take);
                if (!fetchedAt && (!seen || seen->fetching)) fetchedAt = SteadyClock::now();
                return fetchedAt.has_value();
            },
            10s);
        const auto ms = [&](std::optional<SteadyClock::time_point> at) {
            return at ? std::chrono::duration<double, std::milli>(*at - begin).count() : -1.0;
        };
        figures.ours.push_back(ms(keystrokeAt));
        figures.text.push_back(ms(fetchedAt));
        state.SetIterationTime(ms(fetchedAt) / 1000.0);
        // The next take comes once this one's paste is over, as takes spoken a moment apart do.
        pump([&] { return !coordinator->hasPendingRestore(); }, 10s);
    }
    state.counters["ours_ms"] = median(figures.ours);
    state.counters["ours_first_ms"] = figures.ours.empty() ? 0 : figures.ours.front();
    state.counters["ours_max_ms"] = figures.ours.empty() ? 0 : *std::ranges::max_element(figures.ours);
    state.counters["text_ms"] = median(figures.text);
}

void RealApplicationPasteMousepad(benchmark::State& state) { paste(state, "mousepad", "mousepad"); }
void RealApplicationPasteKWrite(benchmark::State& state) { paste(state, "kwrite", "kwrite"); }
void RealApplicationPasteKonsole(benchmark::State& state) { paste(state, "konsole", "konsole"); }

BENCHMARK(RealApplicationPasteMousepad)->ArgName("joined")->Arg(0)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealApplicationPasteKWrite)->ArgName("joined")->Arg(0)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealApplicationPasteKonsole)->ArgName("joined")->Arg(0)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace bench_RealApplicationPasteBench
