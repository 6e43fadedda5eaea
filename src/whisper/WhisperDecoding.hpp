#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ComputePool.hpp"
#include "whisper/WhisperDecoderSession.hpp"
#include "whisper/WhisperEncoder.hpp"
#include "whisper/WhisperModel.hpp"
#include "whisper/WhisperTokenizer.hpp"

namespace quorlane {

// How a clip is decoded: the task and language, the temperature schedule and the checks that
// send a window to the next temperature.
struct WhisperDecodingSettings {
    bool translate = false;
    std::optional<std::string> language;  // none or unknown: detected per window (multilingual models)
    double temperature = 0.0;
    double temperatureIncrement = 0.2;
    int temperatureFallbackCount = 2;
    int sampleLength = 224;  // most tokens sampled per window
    int topK = 5;            // sampling above temperature 0 draws from this many best tokens
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::vector<int> promptTokens;  // earlier text the model is conditioned on
    std::vector<int> prefixTokens;  // the forced start of each window's text
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbThreshold = -1.0;
    std::optional<double> firstTokenLogProbThreshold = -1.5;
    std::optional<double> noSpeechThreshold = 0.6;
    std::uint32_t seed = 0;  // for sampling above temperature 0
};

// One decoding of one window at one temperature.
struct WhisperWindowDecoding {
    std::vector<int> tokens;  // the sampled text tokens, without the end of text
    std::string text;
    double averageLogProb = 0;
    double firstTokenLogProb = 0;
    double noSpeechProbability = 0;
    double compressionRatio = 0;
    double temperature = 0;
};

struct WhisperTranscription {
    std::string text;
    int windows = 0;
    int fallbacks = 0;
    double audioSeconds = 0;
};

namespace WhisperDecoding {

// The text's UTF-8 bytes over their zlib-compressed size (0 for an empty text).
double compressionRatio(std::string_view text);

// The prompt a window's decoding starts from: earlier text, start of transcript, language and
// task (multilingual models), no timestamps, then the forced prefix.
std::vector<int> initialTokens(const WhisperTokenizer& tokenizer, const WhisperDecodingSettings& settings,
                               std::optional<int> languageToken, const WhisperModel& model);

// The language token the model finds most likely for the session's audio.
int detectLanguage(const WhisperTokenizer& tokenizer, WhisperDecoderSession& session);

// Decodes the session's window from `initial` at `temperature` (0: greedy); none on a stop.
std::optional<WhisperWindowDecoding> decodeWindow(const WhisperModel& model, const WhisperTokenizer& tokenizer,
                                                  WhisperDecoderSession& session, std::span<const int> initial,
                                                  const WhisperDecodingSettings& settings, double temperature,
                                                  std::mt19937& random, std::stop_token stop);

// The whole clip (16 kHz mono) in 30 s windows, each decoded at rising temperatures until its
// result passes the checks; a window the model judges silent adds no text. None on a stop.
// `encoderBuffers`, when given, is the encoder's working memory, kept from one call to the next.
std::optional<WhisperTranscription> transcribe(const WhisperModel& model, const WhisperTokenizer& tokenizer,
                                               ComputePool& pool, std::span<const float> samples,
                                               const WhisperDecodingSettings& settings, std::stop_token stop,
                                               WhisperEncoder::Buffers* encoderBuffers = nullptr);

}  // namespace WhisperDecoding

}  // namespace quorlane
