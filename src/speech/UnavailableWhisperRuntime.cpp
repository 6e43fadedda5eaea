/*
 * Refuses Whisper downloads and pipelines with the shared unavailable error under the domain
 * "WhisperRuntime", ignoring the arguments and sending no progress.
 */
#include "speech/UnavailableWhisperRuntime.hpp"

#include "speech/UnavailableSpeechRuntime.hpp"

namespace quorlane {

std::expected<std::filesystem::path, SpeechEngineError> UnavailableWhisperRuntime::downloadModel(
    const std::string&, const std::filesystem::path&, bool, const std::string&, const ProgressHandler&, std::stop_token) {
    return std::unexpected(UnavailableSpeechRuntime::error("WhisperRuntime"));
}

std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> UnavailableWhisperRuntime::makePipeline(
    const WhisperPipelineConfiguration&, const ProgressHandler&, std::stop_token) {
    return std::unexpected(UnavailableSpeechRuntime::error("WhisperRuntime"));
}

// The wording repeats `UnavailableSpeechRuntime::message` by hand, so a change to that text must
// be made here too.
std::string UnavailableWhisperRuntime::deviceName() const { return "none (runtime not available in this build)"; }

}  // namespace quorlane
