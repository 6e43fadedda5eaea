#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "dictation/AudioPCMBuffer.hpp"
#include "dictation/SpeechEngineError.hpp"
#include "dictation/SpeechEngineReadiness.hpp"
#include "speech/SpeechRuntimeProgress.hpp"

namespace quorlane {

// The calls the Nemotron engine makes into the Parakeet/Nemotron speech-recognition runtime: a
// streaming recogniser per chunk size that loads its models, takes buffers, reports partial text
// and finishes an utterance. GgufNemotronRuntime is this build's realisation.

// The streaming chunk sizes, largest first.
enum class NemotronChunkSize { ms1120, ms560, ms160, ms80 };

inline constexpr std::array<NemotronChunkSize, 4> nemotronChunkSizes{NemotronChunkSize::ms1120, NemotronChunkSize::ms560,
                                                                      NemotronChunkSize::ms160, NemotronChunkSize::ms80};

inline int chunkMilliseconds(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms1120: return 1120;
        case NemotronChunkSize::ms560: return 560;
        case NemotronChunkSize::ms160: return 160;
        case NemotronChunkSize::ms80: return 80;
    }
    std::unreachable();
}

// One streaming recogniser. It serialises the calls made to it.
class NemotronStreamingManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;
    using ProgressHandler = std::function<void(const SpeechRuntimeProgress&)>;

    virtual ~NemotronStreamingManager() = default;
    // Loads the chunk size's models into (downloading them below, unless `mayFetch` is false: then
    // a file that would need it is a failure that says why) the folder.
    [[nodiscard]] virtual std::expected<void, SpeechEngineError> loadModels(const std::filesystem::path& directory,
                                                                            const ProgressHandler& onProgress,
                                                                            std::stop_token stop, bool mayFetch) = 0;
    // Brings the chunk size's model files whole into the folder without loading them. By default
    // (a recogniser with nothing to fetch apart from its load) loadModels.
    [[nodiscard]] virtual std::expected<void, SpeechEngineError> fetchModels(const std::filesystem::path& directory,
                                                                             const ProgressHandler& onProgress,
                                                                             std::stop_token stop) {
        return loadModels(directory, onProgress, std::move(stop), true);
    }
    // Clears the streaming state: the next audio starts a new utterance.
    virtual void reset() = 0;
    // Consumes 16000 Hz audio and answers the partial text so far (also sent to the callback).
    [[nodiscard]] virtual std::expected<std::string, SpeechEngineError> process(const AudioPCMBuffer& buffer) = 0;
    // Ends the utterance and answers its final text.
    [[nodiscard]] virtual std::expected<std::string, SpeechEngineError> finish() = 0;
    // Installs the receiver of partial text, replacing any earlier one. It may be called on the
    // runtime's own thread while a buffer is processed.
    virtual void setPartialCallback(PartialCallback callback) = 0;
    // Whether the model file changed on disk (or was replaced) since it was loaded: the engine
    // then loads it again.
    virtual bool modelFileChanged() const { return false; }
};

class NemotronRuntime {
public:
    virtual ~NemotronRuntime() = default;

    virtual bool isAvailable() const = 0;
    // The runtime's default folder of a model repository; its parent is the runtime's models root.
    virtual std::filesystem::path defaultRepositoryDirectory() const = 0;
    // The folder name of the repository for a chunk size.
    virtual std::string repositoryFolderName(NemotronChunkSize size) const = 0;
    // The files a Nemotron streaming model consists of, relative to its folder.
    virtual std::set<std::string> requiredModelFiles() const = 0;
    // What is wrong with model files that are there but unusable (cut short, something else in
    // the way), in one clause a person can act on; none when they are fine or simply missing.
    virtual std::optional<SpeechEngineReadiness::Problem> modelProblem(const std::filesystem::path&) const {
        return std::nullopt;
    }
    virtual std::shared_ptr<NemotronStreamingManager> makeManager(NemotronChunkSize size) = 0;
};

}  // namespace quorlane
