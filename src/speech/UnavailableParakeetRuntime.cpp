/*
 * Answers Parakeet's folder questions with composed paths and refuses each download, load and
 * recogniser request with one shared error. The root computed here also serves the Nemotron
 * counterpart, so changing it moves both runtimes' folders.
 */
#include "speech/UnavailableParakeetRuntime.hpp"

#include "speech/UnavailableSpeechRuntime.hpp"

namespace quorlane {

namespace {

constexpr std::string_view runtimeName = "ParakeetRuntime";

SpeechEngineError parakeetUnavailable() { return UnavailableSpeechRuntime::error(runtimeName); }

}  // namespace

UnavailableParakeetRuntime::UnavailableParakeetRuntime(std::optional<std::filesystem::path> userDataDirectory)
    : userDataDirectory_(std::move(userDataDirectory)) {}

// Static, so that it can be used without a runtime object. It only composes a path and creates
// nothing.
std::filesystem::path UnavailableParakeetRuntime::runtimeModelsRoot(
    const std::optional<std::filesystem::path>& userDataDirectory) {
    // Without a data folder the models' root lies below the system's temporary folder. A path that
    // is set but empty is still used, which makes the result relative.
    const auto base = userDataDirectory.value_or(std::filesystem::temp_directory_path());
    return base / "speech-runtime" / "models";
}

std::filesystem::path UnavailableParakeetRuntime::defaultModelsDirectory() const {
    return runtimeModelsRoot(userDataDirectory_) / "parakeet-tdt-0.6b-v3";
}

// The stop token is not consulted: even a stopped call reads as unavailable, not as cancelled.
std::expected<std::filesystem::path, SpeechEngineError> UnavailableParakeetRuntime::downloadModels(
    const std::filesystem::path&, bool, ParakeetModelVersion, ParakeetEncoderPrecision, const ProgressHandler&,
    std::stop_token) {
    return std::unexpected(parakeetUnavailable());
}

std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> UnavailableParakeetRuntime::loadModels(
    const std::filesystem::path&, ParakeetModelVersion, ParakeetEncoderPrecision, const ProgressHandler&,
    std::stop_token) {
    return std::unexpected(parakeetUnavailable());
}

std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> UnavailableParakeetRuntime::makeRecognizer(
    const ParakeetRecognizerConfiguration&, std::shared_ptr<ParakeetModelSet>) {
    return std::unexpected(parakeetUnavailable());
}

}  // namespace quorlane
