#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictation/CanonicalAudio.hpp"
#include "dictation/WavAudioFile.hpp"
#include "speech/PocketSphinxSpeechFramework.hpp"
#include "speech/STTFactory.hpp"

extern char** environ;

// The system recogniser (PocketSphinx) on ten seconds of espeak-ng speech, reported as a real-time
// factor: seconds of work per second of audio (below 1 keeps up with speech).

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

// Ten seconds of spoken English at 16000 Hz: espeak-ng's speech, cut or padded with silence.
std::optional<CapturedAudio> spokenClip() {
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
    clip->samples.resize(static_cast<std::size_t>(clipSeconds * CapturedAudio::canonicalSampleRate), 0.0f);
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

}  // namespace
using namespace bench_SpeechBench;
