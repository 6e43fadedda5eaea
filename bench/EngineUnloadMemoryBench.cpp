#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dictation/CapturedAudio.hpp"
#include "net/HTTPTransport.hpp"
#include "speech/GgmlWhisperRuntime.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/NemotronTranscriber.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "speech/WhisperRuntimeOptions.hpp"
#include "speech/WhisperTranscriber.hpp"

// Resident memory after each unload over many load-use-unload cycles of each on-device engine,
// as a person's month of idle unloads makes them: each cycle prepares the engine from its model
// file and transcribes a 3 s clip (Whisper at most 16 tokens a window) on one thread and unloads
// it on another, taken in turn from three that live throughout, as the program's pool threads do
// (each live thread allocates from an arena of its own). The models are the full-size random
// ones the Whisper, Parakeet and Nemotron benchmarks write, placed where each runtime keeps its
// file. QUORLANE_BENCH_UNLOAD_CYCLES sets the cycle count (100 by default);
// QUORLANE_BENCH_UNLOAD_CSV names a file that gets one line per cycle (engine, cycle, resident
// MB, mapped MB, MB held from malloc). Counters: resident and mapped memory before the first
// load and after the first and last unloads, the largest after any unload, the growth per cycle
// over the second half (a least-squares slope), and what malloc holds after the first and last.
// Run one engine per process (--benchmark_filter=UnloadCyclesWhisper): the runs share arenas.
//
// Figures, 2026-12-16, ci build, 100 cycles, one process per engine, load average 15 to 30 of 8
// cores; resident MB after unload 1 / 2 / 5 / 10 / 50 / 100 (35 MB before the first load):
// - before (glibc's thresholds rising with the largest block freed): Whisper 60 / 125 / 197 /
//   243 / 252 / 259, still rising; Parakeet 51 / 112 / 173 / 220 / 219 / 219; Nemotron 55 / 95 /
//   133 / 133 / 131 / 131. What malloc held after each unload stayed 0.7-2.0 MB throughout: no
//   leak, but the freed buffers kept resident in the arenas of the threads that made them (a
//   heap of one arena went from 28 to 57 MB resident while its blocks were free); malloc_trim
//   alone after each unload left Whisper rising (59 to 94 MB in 20 cycles), as it does not
//   trim the top of a thread's arena. With one short-lived thread per load and per unload the
//   same code rose less: Whisper 60 to 104 MB, Parakeet and Nemotron about 40 flat.
// - after (thresholds held at 128 KiB, malloc_trim after each unload): Whisper 43.4 / 43.6 /
//   43.4 / 43.4 / 41.8 / 41.8; Parakeet 37.3 / 37.5 / 37.4 / 37.5 / 35.7 / 35.7; Nemotron 37.5 /
//   37.6 / 37.5 / 37.5 / 35.9 / 35.9. Growth over the second half under 0.002 MB a cycle.
// The held thresholds cost the hot paths nothing measurable: they keep their buffers from clip
// to clip. Whole runs of BM_WhisperClip/2/10, BM_ParakeetTranscribe/2/30 and
// BM_NemotronChunk/13/2 with and without them (GLIBC_TUNABLES, as the engines set them): minor
// page faults 133,773 / 134,380, 20,850 / 20,950 and 49,528 / 51,439 (the last run did more
// iterations); CPU time within the machine's noise.

namespace bench_WhisperBench {
std::filesystem::path baseModelFile();
}
namespace bench_ParakeetBench {
const std::filesystem::path& modelFile();
}
namespace bench_NemotronBench {
const std::filesystem::path& modelFile();
}

namespace bench_EngineUnloadMemoryBench {

using namespace quorlane;
namespace fs = std::filesystem;

struct Memory {
    double residentMB = 0;
    double mappedMB = 0;
    double allocatedMB = 0;  // what the program holds from malloc, in every arena
};

Memory memoryNow() {
    std::ifstream status("/proc/self/status");
    Memory out;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) out.residentMB = std::stod(line.substr(6)) / 1024.0;
        if (line.starts_with("VmSize:")) out.mappedMB = std::stod(line.substr(7)) / 1024.0;
    }
    const auto heap = ::mallinfo2();
    out.allocatedMB = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    return out;
}

int cycleCount() {
    const char* given = std::getenv("QUORLANE_BENCH_UNLOAD_CYCLES");
    const int count = given != nullptr ? std::atoi(given) : 100;
    return std::max(count, 1);
}

const fs::path& modelsFolder() {
    static const fs::path folder = fs::path(QUORLANE_BENCH_FIXTURES) / "unload-models";
    return folder;
}

// The fixture at the runtime's own path, linked (or copied across file systems) once.
bool place(const fs::path& fixture, const fs::path& target) {
    std::error_code error;
    if (!fs::is_regular_file(fixture, error)) return false;
    if (fs::file_size(target, error) == fs::file_size(fixture)) return true;
    fs::create_directories(target.parent_path());
    fs::remove(target, error);
    fs::create_hard_link(fixture, target, error);
    if (error) fs::copy_file(fixture, target, error);
    return !error;
}

CapturedAudio clip() {
    std::vector<float> samples(3 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) * std::sin(2 * std::numbers::pi * 1.3 * t));
    }
    return CapturedAudio(std::move(samples), 16000);
}

// Written as the cycles go, so a long run can be followed.
void writeCsv(const std::string& engine, std::size_t cycle, const Memory& memory) {
    const char* path = std::getenv("QUORLANE_BENCH_UNLOAD_CSV");
    if (path == nullptr) return;
    std::ofstream(path, std::ios::app) << engine << ',' << cycle << ',' << memory.residentMB << ',' << memory.mappedMB
                                       << ',' << memory.allocatedMB << '\n';
}

// The least-squares slope of the second half of `values`, per cycle.
double growthPerCycle(const std::vector<Memory>& values) {
    const std::size_t from = values.size() / 2;
    const double n = static_cast<double>(values.size() - from);
    if (n < 2) return 0;
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (std::size_t i = from; i < values.size(); ++i) {
        const double x = static_cast<double>(i), y = values[i].residentMB;
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
    }
    return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

// A thread that lives throughout and runs what it is handed, one call at a time.
class Worker {
public:
    void run(const std::function<void()>& work) {
        std::unique_lock lock(mutex_);
        work_ = &work;
        changed_.notify_all();
        changed_.wait(lock, [&] { return work_ == nullptr; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    const std::function<void()>* work_ = nullptr;
    std::jthread thread_{[this](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (changed_.wait(lock, stop, [&] { return work_ != nullptr; })) {
            (*work_)();
            work_ = nullptr;
            changed_.notify_all();
        }
    }};
};

void cycle(benchmark::State& state, const std::string& name, Transcribing& engine) {
    const auto audio = clip();
    const int cycles = cycleCount();
    for (auto _ : state) {
        std::array<Worker, 3> workers;
        const Memory before = memoryNow();
        std::vector<Memory> afterUnload;
        for (int i = 0; i < cycles; ++i) {
            bool ok = false;
            workers[static_cast<std::size_t>(i) % 3].run([&] { ok = engine.prepare({}) && engine.transcribe(audio, {}).has_value(); });
            if (!ok) {
                state.SkipWithError(("the " + name + " engine did not load or transcribe").c_str());
                return;
            }
            workers[static_cast<std::size_t>(i + 1) % 3].run([&] { engine.unload(); });
            afterUnload.push_back(memoryNow());
            writeCsv(name, afterUnload.size(), afterUnload.back());
        }
        const auto largest = std::max_element(afterUnload.begin(), afterUnload.end(), [](const Memory& a, const Memory& b) {
            return a.residentMB < b.residentMB;
        });
        state.counters["rss_before_MB"] = before.residentMB;
        state.counters["rss_first_MB"] = afterUnload.front().residentMB;
        state.counters["rss_last_MB"] = afterUnload.back().residentMB;
        state.counters["rss_max_MB"] = largest->residentMB;
        state.counters["growth_MB_per_cycle"] = growthPerCycle(afterUnload);
        state.counters["vm_first_MB"] = afterUnload.front().mappedMB;
        state.counters["vm_last_MB"] = afterUnload.back().mappedMB;
        state.counters["malloc_first_MB"] = afterUnload.front().allocatedMB;
        state.counters["malloc_last_MB"] = afterUnload.back().allocatedMB;
        state.counters["cycles"] = cycles;
    }
}

std::shared_ptr<HTTPDownloading> noTransport() { return nullptr; }  // the files are in place: nothing is fetched

// The Whisper runtime with a short token limit: the random model never ends a window by itself,
// and 224 tokens thrice (each temperature) would make a cycle take seconds of decoding that
// allocates nothing new.
class ShortWhisperRuntime final : public WhisperRuntime {
public:
    bool isAvailable() const override { return true; }
    std::expected<fs::path, SpeechEngineError> downloadModel(const std::string& variant, const fs::path& downloadBase,
                                                             bool background, const std::string& repository,
                                                             const ProgressHandler& onProgress,
                                                             std::stop_token stop) override {
        return runtime_.downloadModel(variant, downloadBase, background, repository, onProgress, stop);
    }
    std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> makePipeline(
        const WhisperPipelineConfiguration& configuration, const ProgressHandler& onProgress,
        std::stop_token stop) override {
        return runtime_.makePipeline(configuration, onProgress, stop);
    }
    std::string deviceName() const override { return runtime_.deviceName(); }
    int maximumTokenContext() const override { return 16; }

private:
    GgmlWhisperRuntime runtime_{noTransport, "http://127.0.0.1:9"};
};

void BM_UnloadCyclesWhisper(benchmark::State& state) {
    const auto models = modelsFolder() / "whisper";
    const auto file = WhisperRuntimeOptions::repositoryFolder(models) / WhisperRuntimeOptions::modelFileName("base");
    if (!place(bench_WhisperBench::baseModelFile(), file)) {
        state.SkipWithError("cannot place the Whisper model");
        return;
    }
    WhisperTranscriber engine("base", "en", std::make_shared<ShortWhisperRuntime>(), models);
    cycle(state, "whisper", engine);
}

void BM_UnloadCyclesParakeet(benchmark::State& state) {
    const auto models = modelsFolder() / "parakeet";
    const auto& fixture = bench_ParakeetBench::modelFile();
    std::error_code error;
    const auto bytes = static_cast<std::int64_t>(fs::file_size(fixture, error));
    ParakeetTranscriber engine(
        std::make_shared<ParakeetConformerRuntime>(models, noTransport, "http://127.0.0.1:9", 0, bytes),
        SpeechEngineLocations{models, models});
    if (error || !place(fixture, engine.modelDirectory() / ParakeetConformerRuntime::fileName)) {
        state.SkipWithError("cannot place the Parakeet model");
        return;
    }
    cycle(state, "parakeet", engine);
}

void BM_UnloadCyclesNemotron(benchmark::State& state) {
    const auto models = modelsFolder() / "nemotron";
    const auto& fixture = bench_NemotronBench::modelFile();
    std::error_code error;
    auto source = NemotronModelSource::standard();
    source.bytes = static_cast<std::int64_t>(fs::file_size(fixture, error));
    auto engine = std::make_shared<NemotronTranscriber>(
        std::make_shared<GgufNemotronRuntime>(noTransport, "http://127.0.0.1:9", models, 0, source),
        SpeechEngineLocations{models, models});
    if (error || !place(fixture, engine->modelFolder() / source.fileName)) {
        state.SkipWithError("cannot place the Nemotron model");
        return;
    }
    cycle(state, "nemotron", *engine);
}

BENCHMARK(BM_UnloadCyclesWhisper)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UnloadCyclesParakeet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UnloadCyclesNemotron)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace bench_EngineUnloadMemoryBench
