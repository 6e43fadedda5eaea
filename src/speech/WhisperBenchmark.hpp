#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/JsonFwd.hpp"
#include "speech/WhisperRuntime.hpp"

namespace quorlane {

// Measures the Whisper runtime over a matrix of compute splits, decoding profiles and prewarm
// choices: for every variant a fresh pipeline is loaded, warm-up and measured transcriptions of one
// audio input are timed, the pipeline is unloaded and one line is emitted, as CSV or as a text
// table after "[sttbench]" header lines. For developers; the application never calls it.
namespace WhisperBenchmark {

struct Request {
    std::optional<std::string> audioPath;          // used when there are no samples
    std::optional<std::vector<float>> audioSamples;  // used first when present
    std::string audioLabel;                         // shown in the header
    std::string model;                              // found as the engine finds it
    std::optional<std::string> language;
    int runs = 1;     // at least 1
    int warmups = 0;  // at least 0
    bool fullMatrix = false;  // four more variants
    bool includeCPU = false;  // the CPU-only variant
    bool csv = false;
    std::optional<double> knownAudioDuration;

    // Reads the audio from a file; the path is the label.
    Request(std::string audioPath, std::string model, std::optional<std::string> language, int runs, int warmups,
            bool fullMatrix, bool includeCPU, bool csv, std::optional<double> knownAudioDuration);
    Request(std::vector<float> audioSamples, std::string audioLabel, std::string model,
            std::optional<std::string> language, int runs, int warmups, bool fullMatrix, bool includeCPU, bool csv,
            std::optional<double> knownAudioDuration);
};

struct Result {
    std::string variant;
    std::string compute;   // the compute profile's label, "library" without one
    std::string decoding;  // the decode profile's label
    double loadSeconds = 0;
    std::vector<double> warmupSeconds;
    std::vector<double> runSeconds;
    double audioSeconds = 0;
    double windows = 0;    // of the last measured run
    double fallbacks = 0;  // of the last measured run
    std::string transcript;  // of the last measured run
    std::optional<std::string> error;
    // The variant's options the runtime does not act on ("withoutTimestamps=false"): such a
    // variant measures the production decoding under another name.
    std::vector<std::string> unhonoured;

    std::optional<double> bestSeconds() const;
    std::optional<double> medianSeconds() const;
    // median / audioSeconds; none without runs or audio length.
    std::optional<double> realTimeFactor() const;

    // Keys in field order; `error` and `unhonoured` only when present.
    nlohmann::ordered_json toJson() const;
    // Every key but `error` and `unhonoured` is required.
    [[nodiscard]] static std::expected<Result, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const Result&) const = default;
};

enum class DecodeProfile { libraryDefault, dictation, whisperVAD, timestamps, languageDetect };

struct ComputeProfile {
    std::string label;
    WhisperComputeUnits mel;
    WhisperComputeUnits encoder;
    WhisperComputeUnits decoder;
};

struct Variant {
    std::string name;
    std::optional<ComputeProfile> compute;
    DecodeProfile decode;
    bool prewarm = false;
};

// Where the runtime works and how time is read.
struct Environment {
    std::shared_ptr<WhisperRuntime> runtime;
    std::filesystem::path modelsDirectory;
    std::shared_ptr<Clock> clock = Clock::system();
};

// Runs every variant in order, emitting each line (without a line end) before the next variant
// starts; answers the results in variant order. Never fails: a variant that cannot load or
// transcribe gives a result with its error.
std::vector<Result> run(const Request& request, const std::function<void(const std::string&)>& emit,
                        const Environment& environment, std::stop_token stop = {});

// 6 variants; 10 with the full matrix; "production-cpu" last with the CPU variant.
std::vector<Variant> benchmarkVariants(bool fullMatrix, bool includeCPU);
std::string decodeLabel(DecodeProfile profile);
// "mel:cpu+gpu enc:cpu+ane dec:cpu+ane"
std::string computeLabel(WhisperComputeUnits mel, WhisperComputeUnits encoder, WhisperComputeUnits decoder);
// None for the library's defaults.
std::optional<WhisperDecodingOptions> decodingOptions(DecodeProfile profile, const std::optional<std::string>& languageCode,
                                                      int maximumTokenContext);
std::string columnHeader(bool csv);
std::string format(const Result& result, bool csv);

}  // namespace WhisperBenchmark

}  // namespace quorlane
