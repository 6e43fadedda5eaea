// What knowing that a model file is the Hub's costs. The SHA-256 is taken as the loader reads the
// file (`ReadDigest`, a thread of its own following the read piece by piece) and waited for only
// once the model is warmed up, so verified loading is the plain load plus whatever of the digest
// has not caught up by then. A look at a model (a launch, the Models pane) reads none of its bytes.
//
// BM_VerifiedParakeetPreparation / BM_VerifiedNemotronPreparation: the full-size random models in
// the published layouts (tests/conformer/make_model.py --full, written once into the temporary
// folder, read from the page cache), loaded and warmed up as an engine's preparation does, plain
// (arg 0) and verified (arg 1); 2 threads for the recogniser, as the other engine benchmarks.
// BM_LaunchLooksAtLargeModels: the looks a launch with prewarm off makes at the Parakeet, Nemotron
// and a large Whisper file (3.5 GB in all, sparse files with their Hub records) counting the bytes
// the process reads (/proc/self/io "rchar", page cache included) against the files' size.
// Figures are in DESIGN.md ("Model files").
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/ReadDigest.hpp"
#include "conformer/NemotronModel.hpp"
#include "conformer/NemotronStream.hpp"
#include "conformer/ParakeetModel.hpp"
#include "models/HubFileRecord.hpp"
#include "models/Sha256.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/SpeechModelFile.hpp"

namespace quorlane {
namespace bench_ModelFileVerificationBench {

namespace fs = std::filesystem;

fs::path fullModel(const char* kind) {
    const auto folder = fs::temp_directory_path() / (std::string("quorlane-") + kind + "-bench");
    const auto path = folder / (std::string(kind) + "-full.gguf");
    if (!fs::exists(path)) {
        fs::create_directories(folder);
        const std::string command = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" +
                                    QUORLANE_CONFORMER_SCRIPTS + "/make_model.py' '" + path.string() + ".part' " + kind +
                                    " --full && mv '" + path.string() + ".part' '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    return path;
}

// The file's SHA-256, taken once, as the Hub's record would hold it.
std::string hubDigest(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto digest = Sha256::ofFile(fd, {});
    ::close(fd);
    if (!digest) std::abort();
    return *digest;
}

std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
    return 0;
}

void BM_VerifiedParakeetPreparation(benchmark::State& state) {
    const auto file = fullModel("parakeet");
    static const std::string expected = hubDigest(file);
    const bool verified = state.range(0) != 0;
    double waitedSeconds = 0;
    for (auto _ : state) {
        ReadDigest digest(Sha256::readHasher());
        auto model = ParakeetModel::load(file, 2, {}, verified ? &digest : nullptr);
        if (!model) {
            state.SkipWithError(model.error().detail.c_str());
            return;
        }
        (*model)->warmUp();
        const auto waited = std::chrono::steady_clock::now();
        if (verified && (!digest.result() || digest.result()->digest != expected)) {
            state.SkipWithError("the digest is not the file's");
            return;
        }
        waitedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
    }
    // What verifying added to the preparation's wall time: the wait for the digest to catch up.
    state.counters["digest_wait_ms"] = 1000.0 * waitedSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VerifiedParakeetPreparation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_VerifiedNemotronPreparation(benchmark::State& state) {
    const auto file = fullModel("nemotron");
    static const std::string expected = hubDigest(file);
    const bool verified = state.range(0) != 0;
    double waitedSeconds = 0;
    for (auto _ : state) {
        ReadDigest digest(Sha256::readHasher());
        auto model = NemotronModel::load(file, {}, verified ? &digest : nullptr);
        if (!model) {
            state.SkipWithError(model.error().detail.c_str());
            return;
        }
        NemotronStream stream(*model, 13, 2);
        stream.warmUp();
        const auto waited = std::chrono::steady_clock::now();
        if (verified && (!digest.result() || digest.result()->digest != expected)) {
            state.SkipWithError("the digest is not the file's");
            return;
        }
        waitedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
    }
    // What verifying added to the preparation's wall time: the wait for the digest to catch up.
    state.counters["digest_wait_ms"] = 1000.0 * waitedSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VerifiedNemotronPreparation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A sparse file of `bytes` with a Hub record beside it, as a download leaves them.
void placeModel(const fs::path& file, std::int64_t bytes) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) std::abort();
    ::close(fd);
    if (!HubFileRecord::write(file, HubFileRecord::stamped(file, {bytes, std::string(64, 'a')}))) std::abort();
}

void BM_LaunchLooksAtLargeModels(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "quorlane-launch-bench-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const auto root = home / "quorlane" / "models";
    const ParakeetConformerRuntime parakeet(root, {}, "http://127.0.0.1:9", 2, 713'975'456);
    const GgufNemotronRuntime nemotron({}, "http://127.0.0.1:9", root, 2);
    const SpeechModelFile::Runtime whisper{"WhisperRuntime", "Whisper", nullptr, "whisper ggml reader 1 (F32, F16, Q8_0)"};
    const auto parakeetFile = parakeet.defaultModelsDirectory() / ParakeetConformerRuntime::fileName;
    const auto nemotronFolder = nemotron.defaultRepositoryDirectory();
    const auto whisperFile = root / "models" / "ggerganov" / "whisper.cpp" / "ggml-large-v3.bin";
    const std::int64_t whisperBytes = 2'086'152'192;
    placeModel(parakeetFile, 713'975'456);
    placeModel(nemotronFolder / "nemotron-speech-streaming-en-0.6b.q8_0.gguf", 699'872'960);
    placeModel(whisperFile, whisperBytes);
    const double modelBytes = 713'975'456.0 + 699'872'960.0 + static_cast<double>(whisperBytes);

    double read = 0;
    for (auto _ : state) {
        const auto before = bytesReadSoFar();
        // Every engine's readiness and the Models pane's rows look at each file a few times.
        for (int look = 0; look < 3; ++look) {
            benchmark::DoNotOptimize(parakeet.modelsExist(parakeetFile.parent_path(), ParakeetModelVersion::v3,
                                                          ParakeetEncoderPrecision::int8));
            benchmark::DoNotOptimize(parakeet.modelProblem(parakeetFile.parent_path()));
            benchmark::DoNotOptimize(nemotron.modelProblem(nemotronFolder));
            benchmark::DoNotOptimize(SpeechModelFile::problem(whisper, whisperFile, 0));
        }
        read += static_cast<double>(bytesReadSoFar() - before);
    }
    state.counters["model_MB"] = modelBytes / 1e6;
    state.counters["read_bytes"] = read / static_cast<double>(state.iterations());
    state.counters["read_percent"] = 100.0 * read / static_cast<double>(state.iterations()) / modelBytes;
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
BENCHMARK(BM_LaunchLooksAtLargeModels)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace bench_ModelFileVerificationBench
}  // namespace quorlane
