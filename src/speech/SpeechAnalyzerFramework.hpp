#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "dictation/AudioPCMBuffer.hpp"
#include "dictation/SpeechEngineError.hpp"

namespace quorlane {

// The system recogniser as the System Speech engine sees it: locale lookup, language assets, and
// analyzers that take audio in slices and deliver results. PocketSphinxSpeechFramework realises
// it on this platform; tests script it.

// The layout of the samples an analyzer takes.
struct AnalyzerAudioFormat {
    enum class CommonFormat { float32, int16 };

    double sampleRate = 0;
    int channelCount = 1;
    CommonFormat commonFormat = CommonFormat::float32;

    // The format of an AudioPCMBuffer at `rate`: one channel of 32-bit floats.
    static AnalyzerAudioFormat floatMono(double rate) { return {rate, 1, CommonFormat::float32}; }
    bool operator==(const AnalyzerAudioFormat&) const = default;
};

// A position in the audio: `value` units of 1 / `timescale` seconds.
struct AnalyzerTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    bool operator==(const AnalyzerTime&) const = default;
};

// One slice of audio for an analyzer, with where it starts.
struct AnalyzerInput {
    AudioPCMBuffer buffer;
    AnalyzerTime start;
    bool operator==(const AnalyzerInput&) const = default;
};

// One result of a transcriber module; only final ones count.
struct SpeechAnalyzerResult {
    bool isFinal = false;
    std::string text;
    bool operator==(const SpeechAnalyzerResult&) const = default;
};

// The state of a locale's language assets.
enum class SpeechAssetStatus { unsupported, supported, downloading, installed };

// Installs a locale's missing assets.
class SpeechAssetInstallationRequest {
public:
    virtual ~SpeechAssetInstallationRequest() = default;
    [[nodiscard]] virtual std::expected<void, SpeechEngineError> downloadAndInstall(std::stop_token stop) = 0;
};

// One analysis with one transcriber module for one locale. Every call but cancelAndFinishNow()
// and nextResult() comes from the engine's own thread, in the order of a transcription;
// cancelAndFinishNow() may come from any thread, at any moment, repeatedly.
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;

    // The format to feed when the audio is in `considering`; none when the analyzer proposes none.
    virtual std::optional<AnalyzerAudioFormat> bestAvailableAudioFormat(const AnalyzerAudioFormat& considering) = 0;
    // Loads what the analysis needs; none means the analyzer's own default format.
    [[nodiscard]]
    virtual std::expected<void, SpeechEngineError> prepareToAnalyze(const std::optional<AnalyzerAudioFormat>& format) = 0;
    // Consumes the inputs in order; answers the time of the last sample, or none.
    [[nodiscard]]
    virtual std::expected<std::optional<AnalyzerTime>, SpeechEngineError> analyzeSequence(
        const std::vector<AnalyzerInput>& inputs, std::stop_token stop) = 0;
    // Produces the final results up to `through` (or the end of the input) and ends the results.
    [[nodiscard]] virtual std::expected<void, SpeechEngineError> finalizeAndFinish(AnalyzerTime through) = 0;
    virtual std::expected<void, SpeechEngineError> finalizeAndFinishThroughEndOfInput() = 0;
    // Stops at once and ends the results; never fails.
    virtual void cancelAndFinishNow() = 0;

    // The module's results, read by one reader: blocks until the next result; none once the
    // results have ended (or `stop` is requested); an error when the stream failed (it then ends).
    [[nodiscard]]
    virtual std::optional<std::expected<SpeechAnalyzerResult, SpeechEngineError>> nextResult(std::stop_token stop) = 0;
};

class SpeechAnalyzerFramework {
public:
    virtual ~SpeechAnalyzerFramework() = default;

    // The supported transcriber locale (a BCP 47 identifier such as "en-US") equivalent to the one
    // asked for; none when the recogniser has none.
    virtual std::optional<std::string> supportedLocale(const std::string& equivalentTo) = 0;
    virtual SpeechAssetStatus assetStatus(const std::string& locale) = 0;
    // A request when assets must be installed for the locale; nullptr when nothing is to install.
    [[nodiscard]]
    virtual std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechEngineError> assetInstallationRequest(
        const std::string& locale) = 0;
    // A fresh analyzer with one transcriber module for the locale.
    virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const std::string& locale) = 0;
};

}  // namespace quorlane
