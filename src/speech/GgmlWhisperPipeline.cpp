/*
 * Runs Whisper decoding on a model that is already loaded and reports the outcome in the engine's
 * result and error types. A file is read and resampled first and then takes the same path as
 * samples in memory. One mutex covers both decoding and unloading, because they share the model
 * and the encoder's working buffers.
 */
#include "speech/GgmlWhisperPipeline.hpp"

#include "dictation/CanonicalAudio.hpp"
#include "dictation/WavAudioFile.hpp"
#include "whisper/WhisperDecoding.hpp"
#include "whisper/WhisperModel.hpp"

namespace quorlane {

namespace {

SpeechEngineError pipelineFailure(int code, std::string description) {
    return SpeechEngineFailure{"WhisperRuntime", code, std::move(description)};
}

WhisperDecodingSettings decodingSettings(const WhisperDecodingOptions& options) {
    WhisperDecodingSettings settings;
    settings.translate = options.task == WhisperDecodingOptions::Task::translate;
    // Without a language, or when asked to, the language is detected per window.
    if (!options.detectLanguage) settings.language = options.language;
    settings.temperature = options.temperature;
    settings.temperatureIncrement = options.temperatureIncrementOnFallback;
    settings.temperatureFallbackCount = options.temperatureFallbackCount;
    settings.sampleLength = options.sampleLength;
    settings.topK = options.topK;
    settings.suppressBlank = options.suppressBlank;
    // Absent token lists become empty ones, so the decoder has no separate "not set" case for
    // them.
    settings.suppressTokens = options.suppressTokens.value_or(std::vector<int>{});
    settings.promptTokens = options.promptTokens.value_or(std::vector<int>{});
    settings.prefixTokens = options.prefixTokens.value_or(std::vector<int>{});
    settings.compressionRatioThreshold = options.compressionRatioThreshold;
    settings.logProbThreshold = options.logProbThreshold;
    settings.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    settings.noSpeechThreshold = options.noSpeechThreshold;
    return settings;
}

}  // namespace

// The tokenizer reads `model_`, not the parameter, which has been moved from by then. This relies
// on `model_` being declared before `tokenizer_` and on a model that is not null.
GgmlWhisperPipeline::GgmlWhisperPipeline(std::shared_ptr<const WhisperModel> model, unsigned threads,
                                         std::optional<SpeechModelFile::LoadedFile> loaded)
    : model_(std::move(model)),
      tokenizer_(std::make_unique<WhisperTokenizer>(model_->vocabulary, model_->dimensions.vocabularySize)),
      pool_(std::make_unique<ComputePool>(threads, "q.whisper")),
      loaded_(std::move(loaded)) {}

// Without a record of the loaded file the answer is false. No lock is needed for the member, since
// `loaded_` is const.
bool GgmlWhisperPipeline::modelFileChanged() const { return loaded_ && SpeechModelFile::changedSince(*loaded_); }

// Defined here because the header only forward-declares the tokenizer and the pool, and unique_ptr
// needs their full types to delete them.
GgmlWhisperPipeline::~GgmlWhisperPipeline() = default;

std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> GgmlWhisperPipeline::transcribe(
    std::span<const float> samples, const std::optional<WhisperDecodingOptions>& options, std::stop_token stop) {
    // Held for the whole decoding, so an unload or a second transcription waits until this one
    // returns.
    std::lock_guard lock(mutex_);
    if (!model_) return std::unexpected(pipelineFailure(-3, "the Whisper model was unloaded"));
    const auto settings = decodingSettings(options.value_or(WhisperDecodingOptions{}));
    const auto transcription = WhisperDecoding::transcribe(*model_, *tokenizer_, *pool_, samples, settings, stop, &encoderBuffers_);
    // An empty outcome is reported as a cancellation.
    if (!transcription) return std::unexpected(SpeechEngineCancelled{});
    WhisperTranscriptionResult result;
    result.text = transcription->text;
    result.timings.totalDecodingWindows = transcription->windows;
    result.timings.totalDecodingFallbacks = transcription->fallbacks;
    result.timings.inputAudioSeconds = transcription->audioSeconds;
    return std::vector<WhisperTranscriptionResult>{std::move(result)};
}

std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> GgmlWhisperPipeline::transcribe(
    const std::filesystem::path& audioFile, const std::optional<WhisperDecodingOptions>& options, std::stop_token stop) {
    const auto clip = WavAudioFile::read(audioFile);
    if (!clip) return std::unexpected(pipelineFailure(-4, "cannot read the audio file: " + clip.error()));
    const auto canonical = CanonicalAudio::resampled(*clip);
    if (!canonical) return std::unexpected(pipelineFailure(-4, "the audio file cannot be resampled to 16000 Hz"));
    // The lock is taken inside this call; taking it here as well would deadlock, as std::mutex is
    // not recursive. `canonical` outlives the call, so the span over its samples stays valid.
    return transcribe(canonical->samples, options, stop);
}

void GgmlWhisperPipeline::unloadModels() {
    std::lock_guard lock(mutex_);
    // Drops only this pipeline's reference; the weights are freed once no other owner is left. The
    // tokenizer and the worker pool stay until destruction.
    model_.reset();
    encoderBuffers_ = {};
}

}  // namespace quorlane
