/*
 * Turns a recorded clip into text in one pass: choose a locale the framework supports, wrap the
 * clip as a PCM buffer, bring it to the analyzer's format, cut it into timed slices and feed them.
 * The calling thread feeds and finalises while a second thread gathers the final texts in an
 * accumulator guarded by a mutex; the two meet at a join before the text is read. A stop request
 * cancels the analyzer through a task group, so the requester does not block. Readiness and
 * preparation resolve the locale the same way as a transcription.
 */
#include "speech/AppleSpeechTranscriber.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/Log.hpp"
#include "base/TaskGroup.hpp"
#include "base/Text.hpp"
#include "base/ThreadName.hpp"
#include "dictation/FilteredAudioCanonicalizer.hpp"

namespace quorlane {

namespace {

spdlog::logger& appleLog() {
    static spdlog::logger& logger = Log::category("stt.apple");
    return logger;
}

constexpr std::string_view unsupportedDetail =
    "System Speech does not support this locale on this computer. Select another locale or engine.";

// Takes a buffer to be mono float samples, so two buffers differ in format only by their sample
// rate.
AnalyzerAudioFormat formatOf(const AudioPCMBuffer& buffer) { return AnalyzerAudioFormat::floatMono(buffer.sampleRate); }

// Copies `count` frames from `offset` of `source` to the start of `destination`; false when the
// buffers do not allow it.
bool copyPCMFrames(const AudioPCMBuffer& source, std::uint32_t offset, std::uint32_t count, AudioPCMBuffer& destination) {
    if (source.frameLength == 0 || source.channel0.empty()) return false;
    if (source.channel0.size() != source.frameLength) return false;  // bytes per frame must divide exactly
    // The sum is made in 64 bits because it could wrap in 32: offset 4294967295 plus count 2 would
    // become 1 and pass the check.
    if (static_cast<std::uint64_t>(offset) + count > source.frameLength) return false;
    if (count > destination.frameCapacity) return false;
    destination.channel0.assign(source.channel0.begin() + offset, source.channel0.begin() + offset + count);
    destination.frameLength = count;
    return true;
}

std::string describeError(const SpeechEngineError& error) { return describe(error); }

// Runs cancelAndFinishNow() in `cancels`, so whoever asks to stop never waits for it, while the
// transcription that owns the group waits for it before it returns. The call holds the analyzer;
// it may block, so it is blocking work (the pool starts a thread in its place).
void cancelSoon(TaskGroup& cancels, const std::shared_ptr<SpeechAnalyzer>& analyzer) {
    cancels.postBlocking([analyzer] { analyzer->cancelAndFinishNow(); }, "q.stt.cancel");
}

}  // namespace

// An explicit language wins over `userLocale`, which wins over the current locale. " en_US " gives
// `automatic_` false and "en_US"; "auto" with a user locale of "de_DE" gives `automatic_` true and
// "de_DE".
AppleSpeechTranscriber::AppleSpeechTranscriber(const std::optional<std::string>& language,
                                               std::shared_ptr<SpeechAnalyzerFramework> framework,
                                               const std::optional<std::string>& userLocale)
    : automatic_(!locale(language)),
      requestedLocale_(locale(language).value_or(userLocale.value_or(Text::currentLocale()))),
      framework_(std::move(framework)) {}

// Asks the framework anew on each call and keeps nothing. A locale named explicitly gets no
// fallback, so the caller sees none instead of text in another language.
std::optional<std::string> AppleSpeechTranscriber::supportedLocale() const {
    auto supported = framework_->supportedLocale(requestedLocale_);
    // "auto" promises whatever the recogniser speaks: a C or unlisted user locale is no reason to refuse.
    if (!supported && automatic_) supported = framework_->defaultLocale();
    return supported;
}

std::optional<std::string> AppleSpeechTranscriber::locale(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    auto trimmed = Text::trimWhitespaceAndNewlines(*language);
    if (trimmed.empty() || Text::equalsIgnoringCase(trimmed, "auto")) return std::nullopt;
    return trimmed;
}

// The code is the enumerator's position (emptyAudio 0, converterUnavailable 1, unsupportedLocale
// 2), so reordering the enum changes both the reported codes and the message.
SpeechEngineError AppleSpeechTranscriber::error(TranscribeError error) {
    const int code = static_cast<int>(error);
    return SpeechEngineFailure{
        "AppleSpeechTranscriber.TranscribeError", code,
        fmt::format("The operation couldn't be completed. (AppleSpeechTranscriber.TranscribeError error {}.)", code)};
}

SpeechEngineReadiness AppleSpeechTranscriber::readiness() {
    const auto supported = supportedLocale();
    if (!supported)
        return {false, SpeechEngineReadiness::Assets::unsupported, false, std::string(unsupportedDetail)};
    using Assets = SpeechEngineReadiness::Assets;
    const auto status = framework_->assetStatus(*supported);
    // Stays unknown if the framework returns a status outside the four cases below.
    Assets assets = Assets::unknown;
    switch (status) {
        case SpeechAssetStatus::unsupported: assets = Assets::unsupported; break;
        case SpeechAssetStatus::supported: assets = Assets::missing; break;
        case SpeechAssetStatus::downloading: assets = Assets::downloading; break;
        case SpeechAssetStatus::installed: assets = Assets::present; break;
    }
    // The first field is true for missing or downloading assets as well; only an unsupported
    // status clears it. The detail text therefore names the asset state.
    return {status != SpeechAssetStatus::unsupported, assets, false,
            fmt::format("{} · speech assets {}. Preparation is a separate check.", *supported, enumName(assets))};
}

bool AppleSpeechTranscriber::prepare(std::stop_token stop) {
    const auto supported = supportedLocale();
    if (!supported) {
        appleLog().error("speech model preparation failed: {}", describeError(error(TranscribeError::unsupportedLocale)));
        return false;
    }
    auto request = framework_->assetInstallationRequest(*supported);
    // There are two layers here: the outer one tells whether the question failed, the inner one
    // whether there is anything to install. An empty inner request skips the download and goes
    // straight to the trial analyzer.
    if (!request) {
        appleLog().error("speech model preparation failed: {}", describeError(request.error()));
        return false;
    }
    if (*request) {
        appleLog().info("downloading speech model for {}", *supported);
        if (auto installed = (*request)->downloadAndInstall(stop); !installed) {
            appleLog().error("speech model preparation failed: {}", describeError(installed.error()));
            return false;
        }
    }
    const auto analyzer = framework_->makeAnalyzer(*supported);
    // No clip exists yet, so no audio format is given; this only tries whether an analyzer for the
    // locale can get ready.
    if (auto prepared = analyzer->prepareToAnalyze(std::nullopt); !prepared) {
        appleLog().error("speech model preparation failed: {}", describeError(prepared.error()));
        return false;
    }
    // The trial analyzer is finished here because transcribe() makes its own.
    analyzer->cancelAndFinishNow();
    return true;
}

std::expected<std::string, SpeechEngineError> AppleSpeechTranscriber::transcribe(const CapturedAudio& audio,
                                                                                 std::stop_token stop) {
    const auto supported = supportedLocale();
    if (!supported) return std::unexpected(error(TranscribeError::unsupportedLocale));
    const auto analyzer = framework_->makeAnalyzer(*supported);
    // Declared before the callback, so the callback is gone before the group waits for the cancel.
    TaskGroup cancels("speech analyzer cancel");
    // If stop was already requested, the callback runs at once, inside this constructor. It holds
    // its own reference to the analyzer, and its destructor waits for a call in progress on
    // another thread, so `cancels` is not used after it is gone.
    std::stop_callback onCancel(stop, [&cancels, analyzer] { cancelSoon(cancels, analyzer); });

    auto buffer = pcmBuffer(audio);
    if (!buffer)
        return std::unexpected(SpeechEngineFailure{"CapturedAudio", -1, std::string(description(buffer.error()))});
    const auto bufferFormat = formatOf(*buffer);
    // An analyzer with no preference gets the clip's own format, and convert() then hands the
    // buffer back unchanged.
    const auto format = analyzer->bestAvailableAudioFormat(bufferFormat).value_or(bufferFormat);
    auto converted = convert(std::move(*buffer), format);
    if (!converted) return std::unexpected(std::move(converted.error()));
    auto inputs = analyzerInputs(*converted, maximumInputSeconds);
    converted = {};  // the inputs hold the audio from here on
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    if (auto prepared = analyzer->prepareToAnalyze(format); !prepared) return std::unexpected(std::move(prepared.error()));

    // The results reader collects the final texts while this thread feeds and finalises.
    struct Accumulator {
        std::mutex mutex;
        std::string text;
        std::optional<SpeechEngineError> failure;
    };
    auto accumulator = std::make_shared<Accumulator>();
    // The thread shares ownership of the analyzer and the accumulator. Its stop token is the
    // jthread's own, not the caller's `stop`: it is set by abandon() or by the jthread's
    // destructor. The loop ends when nextResult() gives nothing more or gives an error.
    std::jthread results([analyzer, accumulator](std::stop_token resultsStop) {
        setCurrentThreadName("q.stt.results");
        while (auto next = analyzer->nextResult(resultsStop)) {
            std::lock_guard lock(accumulator->mutex);
            if (!*next) {
                // An error that arrives after a requested stop is a consequence of giving up, so
                // it is not recorded as the failure.
                if (!resultsStop.stop_requested()) accumulator->failure = std::move(next->error());
                return;
            }
            // Results that are not final are dropped; appending them too would repeat words once
            // the final text for the same stretch arrives.
            if ((*next)->isFinal) accumulator->text += (*next)->text;
        }
    });
    // Gives up after a failure on the feeding side. The stop request comes before the cancel so
    // that the reader does not record the cancel as an error, and the join comes last so that the
    // thread has ended before the failure is returned.
    const auto abandon = [&](SpeechEngineError failure) -> std::expected<std::string, SpeechEngineError> {
        results.request_stop();
        analyzer->cancelAndFinishNow();
        results.join();
        return std::unexpected(std::move(failure));
    };

    auto last = analyzer->analyzeSequence(*inputs, stop);
    if (!last) return abandon(std::move(last.error()));
    // `last` holds an optional time: with one, the analysis is finalised up to it; without one,
    // through the end of the input.
    auto finished = *last ? analyzer->finalizeAndFinish(**last) : analyzer->finalizeAndFinishThroughEndOfInput();
    if (!finished) return abandon(std::move(finished.error()));
    // Joins without asking the reader to stop, so it can drain the results that finalising still
    // produces. Reading the text earlier could lose its end.
    results.join();

    // Tested after the join and before the reader's failure, so a stopped transcription reports
    // cancellation, not a partial text or an error the cancel caused.
    if (stop.stop_requested()) {
        analyzer->cancelAndFinishNow();
        return std::unexpected(SpeechEngineCancelled{});
    }
    analyzer->cancelAndFinishNow();
    std::lock_guard lock(accumulator->mutex);
    if (accumulator->failure) {
        analyzer->cancelAndFinishNow();
        return std::unexpected(std::move(*accumulator->failure));
    }
    return accumulator->text;
}

std::expected<AudioPCMBuffer, SpeechEngineError> AppleSpeechTranscriber::convert(AudioPCMBuffer buffer,
                                                                                const AnalyzerAudioFormat& target) {
    if (buffer.frameLength == 0) return std::unexpected(error(TranscribeError::emptyAudio));
    if (formatOf(buffer) == target) return buffer;
    // The converter available here: mono floats in, mono floats out, to the canonical rate.
    const bool convertible = target.channelCount == 1 &&
                             target.commonFormat == AnalyzerAudioFormat::CommonFormat::float32 &&
                             target.sampleRate == FilteredAudioCanonicalizer::outputRate;
    // The negated comparison also turns away a NaN rate, which `sampleRate <= 0` would let
    // through.
    if (!convertible || !(buffer.sampleRate > 0)) return std::unexpected(error(TranscribeError::converterUnavailable));
    // Expected length plus 1024 frames of headroom: 24000 frames at 48000 Hz going to 16000 Hz
    // give 8000 + 1024 = 9024.
    const double capacity = std::trunc(target.sampleRate * buffer.frameLength / buffer.sampleRate) + 1024;
    // Must come before the cast below, since converting a double beyond the 32-bit range is
    // undefined. NaN fails this test too.
    if (!(capacity <= static_cast<double>(UINT32_MAX))) return std::unexpected(error(TranscribeError::converterUnavailable));

    FilteredAudioCanonicalizer canonicalizer;
    AudioPCMBuffer output{target.sampleRate, static_cast<std::uint32_t>(capacity), 0, {}};
    output.channel0.reserve(output.frameCapacity);
    const std::span<const float> frames(buffer.channel0.data(), std::min<std::size_t>(buffer.frameLength, buffer.channel0.size()));
    if (!canonicalizer.convert(frames, buffer.sampleRate, output.channel0))
        return std::unexpected(error(TranscribeError::converterUnavailable));
    // Writes to the same vector, so whatever finishing adds follows the converted frames and has
    // to be in place before the length is taken.
    canonicalizer.finish(output.channel0);
    // Keeps `frameLength` within `frameCapacity`, cutting off any samples beyond it.
    if (output.channel0.size() > output.frameCapacity) output.channel0.resize(output.frameCapacity);
    output.frameLength = static_cast<std::uint32_t>(output.channel0.size());
    if (output.frameLength == 0) return std::unexpected(error(TranscribeError::emptyAudio));
    return output;
}

// At 16000 Hz with 0.5 s a slice is 8000 frames, so 20000 frames become three inputs of 8000, 8000
// and 4000, starting at 0, 8000 and 16000.
std::expected<std::vector<AnalyzerInput>, SpeechEngineError> AppleSpeechTranscriber::analyzerInputs(
    const AudioPCMBuffer& buffer, double maxDuration) {
    if (buffer.frameLength == 0) return std::unexpected(error(TranscribeError::emptyAudio));
    if (!(maxDuration > 0) || !(buffer.sampleRate > 0) || !std::isfinite(buffer.sampleRate))
        return std::unexpected(error(TranscribeError::converterUnavailable));
    const double rawSlice = std::round(maxDuration * buffer.sampleRate);
    // The lower bound of 1 keeps the loop moving when the product rounds to 0, which would
    // otherwise never end; the upper bound keeps the cast defined.
    const auto slice = static_cast<std::uint32_t>(std::clamp(rawSlice, 1.0, static_cast<double>(UINT32_MAX)));
    const auto timescale = static_cast<std::int32_t>(std::clamp(std::round(buffer.sampleRate), 1.0, 2147483647.0));
    std::vector<AnalyzerInput> inputs;
    for (std::uint32_t offset = 0; offset < buffer.frameLength;) {
        // Never more than what is left, so `offset` stops exactly at `frameLength` and cannot
        // wrap.
        const std::uint32_t count = std::min(buffer.frameLength - offset, slice);
        AudioPCMBuffer piece{buffer.sampleRate, count, 0, {}};
        // Fails when `channel0` does not hold exactly `frameLength` samples; the pieces already
        // made are then discarded.
        if (!copyPCMFrames(buffer, offset, count, piece)) return std::unexpected(error(TranscribeError::converterUnavailable));
        // The stamp is a frame count over the time scale: offset 8000 at 16000 is 0.5 s.
        inputs.push_back({std::move(piece), AnalyzerTime{offset, timescale}});
        offset += count;
    }
    return inputs;
}

}  // namespace quorlane
