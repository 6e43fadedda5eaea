#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "dictation/SpeechEngineError.hpp"
#include "dictation/SpeechEngineReadiness.hpp"
#include "speech/SpeechRuntimeProgress.hpp"

namespace quorlane {

// The calls the Whisper engine and its matrix benchmark make into a Whisper speech-recognition
// runtime: fetch a model variant, build a pipeline (which loads the models), transcribe samples or
// a file, unload, name the device. UnavailableWhisperRuntime is this build's realisation.

// Where a pipeline stage runs.
enum class WhisperComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

template <>
struct EnumNames<WhisperComputeUnits> {
    static constexpr std::array entries{
        std::pair{WhisperComputeUnits::cpuOnly, std::string_view("cpuOnly")},
        std::pair{WhisperComputeUnits::cpuAndGPU, std::string_view("cpuAndGPU")},
        std::pair{WhisperComputeUnits::all, std::string_view("all")},
        std::pair{WhisperComputeUnits::cpuAndNeuralEngine, std::string_view("cpuAndNeuralEngine")},
    };
};

struct WhisperComputeOptions {
    WhisperComputeUnits melCompute = WhisperComputeUnits::cpuAndGPU;
    WhisperComputeUnits audioEncoderCompute = WhisperComputeUnits::cpuAndNeuralEngine;
    WhisperComputeUnits textDecoderCompute = WhisperComputeUnits::cpuAndNeuralEngine;
    bool operator==(const WhisperComputeOptions&) const = default;
};

struct WhisperDecodingOptions {
    enum class Task { transcribe, translate };
    enum class ChunkingStrategy { none, voiceActivity };

    bool verbose = false;
    Task task = Task::transcribe;
    std::optional<std::string> language;
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 2;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    std::optional<double> maxInitialTimestamp;
    std::optional<double> maxWindowSeek;
    std::vector<float> clipTimestamps;
    double windowClipTime = 1.0;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::optional<std::vector<int>> suppressTokens;
    double compressionRatioThreshold = 2.4;
    double logProbThreshold = -1.0;
    double firstTokenLogProbThreshold = -1.5;
    double noSpeechThreshold = 0.6;
    int concurrentWorkerCount = 4;
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;

    bool operator==(const WhisperDecodingOptions&) const = default;
};

struct WhisperPipelineConfiguration {
    enum class LogLevel { debug, info, error, none };

    std::string model;
    std::filesystem::path downloadBase;
    std::optional<std::string> modelFolder;
    std::optional<WhisperComputeOptions> computeOptions;  // none: the runtime's defaults
    bool verbose = false;
    LogLevel logLevel = LogLevel::info;
    bool prewarm = false;
    bool load = true;
    bool download = false;
    bool useBackgroundDownloadSession = false;

    bool operator==(const WhisperPipelineConfiguration&) const = default;
};

// What one transcription result reports besides its text.
struct WhisperTimings {
    double totalDecodingWindows = 0;
    double totalDecodingFallbacks = 0;
    double inputAudioSeconds = 0;
    bool operator==(const WhisperTimings&) const = default;
};

struct WhisperTranscriptionResult {
    std::string text;
    WhisperTimings timings;
    bool operator==(const WhisperTranscriptionResult&) const = default;
};

// A loaded pipeline. Calls may come from several threads; the runtime serialises what it must.
class WhisperPipeline {
public:
    virtual ~WhisperPipeline() = default;
    // No options: the runtime's defaults.
    [[nodiscard]] virtual std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
        std::span<const float> samples, const std::optional<WhisperDecodingOptions>& options, std::stop_token stop) = 0;
    [[nodiscard]] virtual std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
        const std::filesystem::path& audioFile, const std::optional<WhisperDecodingOptions>& options,
        std::stop_token stop) = 0;
    virtual void unloadModels() = 0;
    // Whether the model file changed on disk (or was replaced) since it was loaded: the engine
    // then loads it again.
    virtual bool modelFileChanged() const { return false; }
};

class WhisperRuntime {
public:
    using ProgressHandler = std::function<void(const SpeechRuntimeProgress&)>;

    virtual ~WhisperRuntime() = default;

    // False when this build carries no runtime: every download and load then fails.
    virtual bool isAvailable() const = 0;
    // Makes sure a model variant of `repository` is whole in `downloadBase`, fetching it when it is
    // missing or cut short, and answers the variant's folder.
    [[nodiscard]] virtual std::expected<std::filesystem::path, SpeechEngineError> downloadModel(
        const std::string& variant, const std::filesystem::path& downloadBase, bool useBackgroundSession,
        const std::string& repository, const ProgressHandler& onProgress, std::stop_token stop) = 0;
    // Builds a pipeline from the configuration, loading its models (reported as it starts).
    [[nodiscard]] virtual std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> makePipeline(
        const WhisperPipelineConfiguration& configuration, const ProgressHandler& onProgress, std::stop_token stop) = 0;
    // What is wrong with the runtime's own weights file at `file` when it is there but unusable (cut
    // short, something else in its place, of a type this version cannot read); none when it is
    // fine or simply missing.
    virtual std::optional<SpeechEngineReadiness::Problem> modelProblem(const std::filesystem::path&) const {
        return std::nullopt;
    }
    virtual std::string deviceName() const = 0;
    virtual int maximumTokenContext() const = 0;
    // The options set in `options` that this runtime's pipelines do not act on, as
    // "name=value"; none by default.
    virtual std::vector<std::string> unhonouredOptions(const WhisperDecodingOptions& options) const {
        (void)options;
        return {};
    }
};

}  // namespace quorlane
