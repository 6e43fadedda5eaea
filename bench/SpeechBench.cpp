#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictation/CanonicalAudio.hpp"
#include "dictation/WavAudioFile.hpp"
#include "speech/PocketSphinxSpeechFramework.hpp"
#include "speech/STTFactory.hpp"

extern char** environ;

// The system recogniser (PocketSphinx) on espeak-ng speech, reported as a real-time factor: seconds
// of work per second of audio (below 1 keeps up with speech).
//
// Five minutes of speech (ci build, -O1; the clip's time limit is 180 s):
//   before, one utterance for the whole clip: 161-171 s (rtf 0.55), 388 MB peak (as reported)
//   after, utterances cut at pauses: 110 s of CPU (rtf 0.37), 176 MB peak; 240 s of wall time on a
//   machine running four times as many compiler processes as it has cores
// Ten seconds: rtf 0.43 of wall time on that machine.
// Then the utterances decoded at the same time on up to three threads with a decoder each, on a
// machine at a load of 22-30 on 8 cores (other builds and benchmarks): one thread 491 s wall,
// 183 MB peak; four threads 405 s, 491 MB (about 100 MB a decoder, hence the cap of three); three
// threads 482 s, 387 MB. That load swamps the gain. On a quiet machine (load 1): two pinned cores
// 38.9 s wall (rtf 0.13), 290 MB peak; one pinned core (one worker) 111 s, 182 MB.

namespace bench_SpeechBench {

using namespace quorlane;

constexpr double clipSeconds = 10;

bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `seconds` of spoken English at 16000 Hz: espeak-ng's speech, repeated, cut or padded with silence.
std::optional<CapturedAudio> spokenClip(double seconds = clipSeconds) {
    const auto wav = std::filesystem::temp_directory_path() / ("quorlane-speech-bench-" + std::to_string(getpid()) + ".wav");
    const bool made = run({"espeak-ng", "-v", "en-us", "-w", wav.string(),
                           "one two three four five six seven eight nine ten. Open the window and close the door. "
                           "What time is it now? Please call me tomorrow morning about the meeting at the office."});
    if (!made) return std::nullopt;
    auto audio = WavAudioFile::read(wav);
    std::error_code ignored;
    std::filesystem::remove(wav, ignored);
    if (!audio) return std::nullopt;
    auto clip = CanonicalAudio::resampled(*audio);
    if (!clip) return std::nullopt;
    const auto wanted = static_cast<std::size_t>(seconds * CapturedAudio::canonicalSampleRate);
    const std::vector<float> once = clip->samples;
    while (clip->samples.size() < wanted) clip->samples.insert(clip->samples.end(), once.begin(), once.end());
    clip->samples.resize(wanted, 0.0f);
    return CapturedAudio(std::move(clip->samples), CapturedAudio::canonicalSampleRate);
}

void BM_SystemSpeechTenSecondClip(benchmark::State& state) {
    if (!PocketSphinxSpeechFramework::shared()->model("en-US")) {
        state.SkipWithError("the en-US model (pocketsphinx-en-us) is not installed");
        return;
    }
    static const auto clip = spokenClip();
    if (!clip) {
        state.SkipWithError("espeak-ng could not make the clip");
        return;
    }
    const auto engine = STTFactory::make(SpeechToTextBackend::appleSpeechAnalyzer, {}, "en-US");
    if (!engine->prepare({})) {
        state.SkipWithError("the recogniser did not prepare");
        return;
    }
    for (auto _ : state) {
        auto text = engine->transcribe(*clip, {});
        benchmark::DoNotOptimize(text);
    }
    state.counters["rtf"] = benchmark::Counter(clipSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SystemSpeechTenSecondClip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A long dictation: the clip's time limit is 180 s; the peak memory of the process is reported.
void BM_SystemSpeechFiveMinuteClip(benchmark::State& state) {
    if (!PocketSphinxSpeechFramework::shared()->model("en-US")) {
        state.SkipWithError("the en-US model (pocketsphinx-en-us) is not installed");
        return;
    }
    constexpr double seconds = 300;
    static const auto clip = spokenClip(seconds);
    if (!clip) {
        state.SkipWithError("espeak-ng could not make the clip");
        return;
    }
    const auto engine = STTFactory::make(SpeechToTextBackend::appleSpeechAnalyzer, {}, "en-US");
    if (!engine->prepare({})) {
        state.SkipWithError("the recogniser did not prepare");
        return;
    }
    std::size_t words = 0;
    for (auto _ : state) {
        auto text = engine->transcribe(*clip, {});
        if (text) words = static_cast<std::size_t>(std::count(text->begin(), text->end(), ' ') + 1);
        benchmark::DoNotOptimize(text);
    }
    state.counters["rtf"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peakMB"] = static_cast<double>(peakResidentKilobytes()) / 1024.0;
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_SystemSpeechFiveMinuteClip)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
using namespace bench_SpeechBench;
