#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "dictation/SpeechEngineError.hpp"
#include "dictation/SpeechEngineReadiness.hpp"
#include "speech/SpeechRuntimeProgress.hpp"

namespace quorlane {

// The calls the Parakeet engine makes into the Parakeet/Nemotron speech-recognition runtime:
// locate, check, download and load the TDT model, build a recogniser and transcribe samples.
// ParakeetConformerRuntime is this build's realisation.

enum class ParakeetModelVersion { v3 };
enum class ParakeetEncoderPrecision { int8 };

// A loaded set of models, opaque to the engine.
class ParakeetModelSet {
public:
    virtual ~ParakeetModelSet() = default;
};

// The decoder's running state of one transcription.
struct TdtDecoderState {
    int decoderLayers = 2;
};

struct ParakeetRecognizerConfiguration {
    double sampleRate = 16000;
};

class ParakeetRecognizer {
public:
    virtual ~ParakeetRecognizer() = default;
    // The text of 16000 Hz samples; `state` is updated in place.
    [[nodiscard]] virtual std::expected<std::string, SpeechEngineError> transcribe(std::span<const float> samples,
                                                                     TdtDecoderState& state,
                                                                     const std::optional<std::string>& language,
                                                                     std::stop_token stop) = 0;
    // Whether the model file changed on disk (or was replaced) since this model was loaded from
    // it: the engine then loads it again.
    virtual bool modelFileChanged() const { return false; }
};

class ParakeetRuntime {
public:
    using ProgressHandler = std::function<void(const SpeechRuntimeProgress&)>;

    virtual ~ParakeetRuntime() = default;

    virtual bool isAvailable() const = 0;
    // The runtime's own folder for the TDT v3 model repository.
    virtual std::filesystem::path defaultModelsDirectory() const = 0;
    // True when every model component and the vocabulary lie in the folder.
    virtual bool modelsExist(const std::filesystem::path& directory, ParakeetModelVersion version,
                             ParakeetEncoderPrecision precision) const = 0;
    // What is wrong with model files that are there but unusable (cut short, say), in one clause
    // a person can act on; none when they are fine or simply missing.
    virtual std::optional<SpeechEngineReadiness::Problem> modelProblem(const std::filesystem::path&) const {
        return std::nullopt;
    }
    // Fetches the models into the folder; answers the model folder.
    [[nodiscard]] virtual std::expected<std::filesystem::path, SpeechEngineError> downloadModels(
        const std::filesystem::path& directory, bool force, ParakeetModelVersion version,
        ParakeetEncoderPrecision precision, const ProgressHandler& onProgress, std::stop_token stop) = 0;
    // Loads (compiling where needed) the model set of a model folder.
    [[nodiscard]] virtual std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> loadModels(
        const std::filesystem::path& folder, ParakeetModelVersion version, ParakeetEncoderPrecision precision,
        const ProgressHandler& onProgress, std::stop_token stop) = 0;
    // Builds a recogniser and loads the model set into it.
    [[nodiscard]] virtual std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> makeRecognizer(
        const ParakeetRecognizerConfiguration& configuration, std::shared_ptr<ParakeetModelSet> models) = 0;
};

}  // namespace quorlane
