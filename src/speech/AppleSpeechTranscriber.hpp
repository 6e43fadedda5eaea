#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/AudioPCMBuffer.hpp"
#include "dictation/Transcribing.hpp"
#include "speech/SpeechAnalyzerFramework.hpp"

namespace quorlane {

// The engine of the system recogniser ("System Speech"): transcribes a finished clip on this
// computer through the speech analyzer framework (PocketSphinx here). It keeps no model of its own
// between calls: each transcription builds its own analyzer, feeds it the clip in slices of at most
// half a second and collects the final results. Locale support means an installed model for the
// locale; preparing installs nothing itself but says which package would.
class AppleSpeechTranscriber final : public Transcribing {
public:
    enum class TranscribeError {
        emptyAudio,            // the clip or the converted audio has no frames
        converterUnavailable,  // a conversion, a buffer or a frame copy is not possible
        unsupportedLocale,     // the recogniser has no locale equivalent to the one asked for
    };

    static constexpr double maximumInputSeconds = 0.5;

    // No language, a blank one or "auto" (any case) asks for the user's locale (`userLocale`, else
    // the current one), and for the recogniser's own language when it has none for that locale.
    AppleSpeechTranscriber(const std::optional<std::string>& language, std::shared_ptr<SpeechAnalyzerFramework> framework,
                           const std::optional<std::string>& userLocale = std::nullopt);

    SpeechToTextBackend backend() const override { return SpeechToTextBackend::appleSpeechAnalyzer; }
    using Transcribing::prepare;
    // Installs missing language assets (where the recogniser can) and checks that an analyzer
    // prepares; false, with one log line, on any failure.
    bool prepare(std::stop_token stop) override;
    SpeechEngineReadiness readiness() override;
    // The concatenated final results, as the recogniser gave them (not trimmed).
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;

    const std::string& requestedLocale() const { return requestedLocale_; }

    // The locale identifier a language names: trimmed, case kept; none for no language, a blank
    // one or "auto".
    static std::optional<std::string> locale(const std::optional<std::string>& language);
    // The engine's errors in the platform-error form (domain, code, the generic description).
    static SpeechEngineError error(TranscribeError error);

    // The buffer in `target`: the buffer itself when already in it; resampled to 16000 Hz through
    // the capture path's resampler when that is the target. Fails with emptyAudio for a buffer or
    // a result without frames and converterUnavailable for a conversion this cannot make.
    // Taken by value, so a buffer already in the target format moves through without a copy.
    [[nodiscard]] static std::expected<AudioPCMBuffer, SpeechEngineError> convert(AudioPCMBuffer buffer,
                                                                                  const AnalyzerAudioFormat& target);
    // The buffer cut into inputs of at most `maxDuration` seconds, each stamped with its start on a
    // time scale of the rounded sample rate.
    [[nodiscard]]
    static std::expected<std::vector<AnalyzerInput>, SpeechEngineError> analyzerInputs(const AudioPCMBuffer& buffer,
                                                                                       double maxDuration);

private:
    // The recogniser's locale for the one asked for; none when it has none.
    std::optional<std::string> supportedLocale() const;

    const bool automatic_;
    const std::string requestedLocale_;
    const std::shared_ptr<SpeechAnalyzerFramework> framework_;
};

}  // namespace quorlane
