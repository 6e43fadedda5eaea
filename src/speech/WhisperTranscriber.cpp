#include "speech/WhisperTranscriber.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "dictation/CanonicalAudio.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelSizeCatalog.hpp"
#include "speech/SpeechModelFile.hpp"
#include "speech/WhisperRuntimeOptions.hpp"

namespace quorlane {

namespace {

spdlog::logger& whisperLog() {
    static spdlog::logger& logger = Log::category("stt.whisper");
    return logger;
}

ModelDownloadProgress phaseOnly(ModelDownloadProgress::Phase phase, std::optional<double> fraction) {
    return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(std::string modelName, std::optional<std::string> languageCode,
                                       std::shared_ptr<WhisperRuntime> runtime, std::filesystem::path modelsDirectory)
    : modelName_(std::move(modelName)),
      languageCode_(std::move(languageCode)),
      runtime_(std::move(runtime)),
      modelsDirectory_(std::move(modelsDirectory)) {}

bool WhisperTranscriber::isLoaded() const {
    std::lock_guard lock(mutex_);
    return pipe_ != nullptr;
}

bool WhisperTranscriber::prepare(std::stop_token stop) {
    return prepare(ModelDownloadProgressReporter::discarding(), stop);
}

bool WhisperTranscriber::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    if (isLoaded()) return true;
    auto folder = WhisperRuntimeOptions::localModelFolder(modelName_, modelsDirectory_);
    if (folder) {
        onProgress.report(phaseOnly(ModelDownloadProgress::Phase::loading, 1.0));
    } else {
        onProgress.report(phaseOnly(ModelDownloadProgress::Phase::resolving, std::nullopt));
        whisperLog().info("whisper model download started: {}", modelName_);
        auto downloaded = runtime_->downloadModel(
            modelName_, modelsDirectory_, false, std::string(WhisperRuntimeOptions::defaultModelRepository),
            [&onProgress](const WhisperTransferProgress& progress) {
                onProgress.report(ModelDownloadProgress::downloading(
                    progress, ModelSizeCatalog::expectedBytes(SpeechToTextBackend::whisper)));
            },
            stop);
        if (!downloaded) {
            if (isCancellation(downloaded.error())) {
                whisperLog().info("whisper download cancelled");
                return false;
            }
            // The runtime logged it where it arose, with its technical account.
            onProgress.reportFailure(describe(downloaded.error()));
            return false;
        }
        onProgress.report(phaseOnly(ModelDownloadProgress::Phase::verifying, 1.0));
        onProgress.report(phaseOnly(ModelDownloadProgress::Phase::loading, 1.0));
        folder = downloaded->string();
    }

    WhisperPipelineConfiguration configuration;
    configuration.model = modelName_;
    configuration.downloadBase = modelsDirectory_;
    configuration.modelFolder = folder;
    configuration.computeOptions = WhisperRuntimeOptions::productionComputeOptions();
    configuration.verbose = false;
    configuration.logLevel = WhisperPipelineConfiguration::LogLevel::info;
    configuration.prewarm = false;
    configuration.load = true;
    configuration.download = false;
    configuration.useBackgroundDownloadSession = false;
    auto pipe = runtime_->makePipeline(configuration, stop);
    if (!pipe) {
        if (isCancellation(pipe.error())) {
            whisperLog().info("whisper preparation cancelled");
            return false;
        }
        // The runtime logged it where it arose, with its technical account.
        onProgress.reportFailure(describe(pipe.error()));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        pipe_ = std::move(*pipe);
    }
    whisperLog().info("whisper model ready: {}, language: {}, source: {}", modelName_, languageCode_.value_or("default"),
               "local");
    return true;
}

void WhisperTranscriber::unload() {
    {
        std::lock_guard lock(mutex_);
        pipe_.reset();
    }
    whisperLog().info("whisper model unloaded after idle");
}

SpeechEngineReadiness WhisperTranscriber::readiness() {
    // Without a runtime no folder on disk can be used.
    const bool found =
        runtime_->isAvailable() && WhisperRuntimeOptions::localModelFolder(modelName_, modelsDirectory_).has_value();
    if (found)
        return {std::nullopt, SpeechEngineReadiness::Assets::present, false,
                "Whisper " + modelName_ + " components are present; preparation remains a separate check."};
    SpeechEngineReadiness missing{std::nullopt, SpeechEngineReadiness::Assets::missing, false,
                                  "Whisper " + modelName_ + " components are missing or incomplete."};
    // Where the download would go, something else may stand: say so before anyone tries.
    const auto file = WhisperRuntimeOptions::repositoryFolder(modelsDirectory_) / WhisperRuntimeOptions::modelFileName(modelName_);
    if (runtime_->isAvailable() && HubFileRecord::isInTheWay(file))
        missing.problem = SpeechModelFile::inTheWay({"WhisperRuntime", "Whisper"}, file);
    return missing;
}

std::expected<std::string, SpeechEngineError> WhisperTranscriber::transcribe(const CapturedAudio& audio,
                                                                            std::stop_token stop) {
    if (!isLoaded()) prepare(ModelDownloadProgressReporter::discarding(), stop);
    std::shared_ptr<WhisperPipeline> pipe;
    {
        std::lock_guard lock(mutex_);
        pipe = pipe_;  // this transcription keeps its pipeline even if an unload comes meanwhile
    }
    if (!pipe) return std::unexpected(SpeechEngineFailure{"WhisperTranscriber", -1, "Whisper model not loaded"});
    // A clip at the model's rate goes in as it is: copying minutes of audio first would hold
    // up a stop as well as the work.
    std::optional<CapturedAudio> resampled;
    if (audio.sampleRate != CapturedAudio::canonicalSampleRate) {
        resampled = CanonicalAudio::resampled(audio);
        if (!resampled)
            return std::unexpected(SpeechEngineFailure{"WhisperTranscriber", -2, "the clip cannot be resampled to 16000 Hz"});
    }
    const std::vector<float>& samples = resampled ? resampled->samples : audio.samples;

    const auto start = std::chrono::steady_clock::now();
    auto results = pipe->transcribe(samples,
                                    WhisperRuntimeOptions::dictationDecodingOptions(languageCode_,
                                                                                    runtime_->maximumTokenContext()),
                                    stop);
    if (!results) return std::unexpected(std::move(results.error()));
    const double elapsed = secondsBetween(start, std::chrono::steady_clock::now());
    logTimings(*results, audio.duration, elapsed);

    std::string text;
    for (std::size_t i = 0; i < results->size(); ++i) {
        if (i > 0) text += ' ';
        text += (*results)[i].text;
    }
    return Text::trimWhitespaceAndNewlines(text);
}

std::expected<SpeechTranscriptResult, SpeechEngineError> WhisperTranscriber::transcribeResult(const CapturedAudio& audio,
                                                                                            std::stop_token stop) {
    auto text = transcribe(audio, stop);
    if (!text) return std::unexpected(std::move(text.error()));
    return SpeechTranscriptResult{std::move(*text), backend(), audio.duration, modelName_, std::nullopt};
}

void WhisperTranscriber::logTimings(const std::vector<WhisperTranscriptionResult>& results, double audioDuration,
                                    double elapsed) const {
    double windows = 0;
    double fallbacks = 0;
    for (const auto& result : results) {
        windows += result.timings.totalDecodingWindows;
        fallbacks += result.timings.totalDecodingFallbacks;
    }
    const double rtf = audioDuration > 0 ? elapsed / audioDuration : 0;
    whisperLog().info("whisper timings: elapsed={:.2f}s audio={:.2f}s rtf={:.2f} windows={:.0f} fallbacks={:.0f}", elapsed,
               audioDuration, rtf, windows, fallbacks);
}

}  // namespace quorlane
