/*
 * Stands in for a Nemotron runtime by answering where its folders and files would be while
 * refusing the work itself. Getting a manager succeeds; the error, under the domain
 * "NemotronRuntime", comes from that manager's load, process and finish calls.
 */
#include "speech/UnavailableNemotronRuntime.hpp"

#include <fmt/format.h>

#include "speech/UnavailableParakeetRuntime.hpp"
#include "speech/UnavailableSpeechRuntime.hpp"

namespace quorlane {

namespace {

SpeechEngineError nemotronUnavailable() { return UnavailableSpeechRuntime::error("NemotronRuntime"); }

// A recogniser that can never load.
class UnavailableStreamingManager final : public NemotronStreamingManager {
public:
    // Fails before looking at the folder, and the progress handler is never called.
    std::expected<void, SpeechEngineError> loadModels(const std::filesystem::path&, const ProgressHandler&,
                                                      std::stop_token) override {
        return std::unexpected(nemotronUnavailable());
    }
    void reset() override {}
    std::expected<std::string, SpeechEngineError> process(const AudioPCMBuffer&) override {
        return std::unexpected(nemotronUnavailable());
    }
    std::expected<std::string, SpeechEngineError> finish() override { return std::unexpected(nemotronUnavailable()); }
    // The callback is dropped, as no partial text ever arises here.
    void setPartialCallback(PartialCallback) override {}
};

}  // namespace

UnavailableNemotronRuntime::UnavailableNemotronRuntime(std::optional<std::filesystem::path> userDataDirectory)
    : userDataDirectory_(std::move(userDataDirectory)) {}

// Shares the Parakeet runtime's root, so both move together: with "/data" this is
// "/data/speech-runtime/models/nemotron-streaming".
std::filesystem::path UnavailableNemotronRuntime::defaultRepositoryDirectory() const {
    return UnavailableParakeetRuntime::runtimeModelsRoot(userDataDirectory_) / "nemotron-streaming";
}

// The chunk length is part of the name, so sizes of different lengths get separate folders; 560 ms
// would give "nemotron-streaming-560ms".
std::string UnavailableNemotronRuntime::repositoryFolderName(NemotronChunkSize size) const {
    return fmt::format("nemotron-streaming-{}ms", chunkMilliseconds(size));
}

std::set<std::string> UnavailableNemotronRuntime::requiredModelFiles() const {
    return {"decoder.mlmodelc", "encoder.mlmodelc", "joint.mlmodelc", "preprocessor.mlmodelc", "vocab.json"};
}

// Never null, so a caller learns of the missing runtime from the manager's `loadModels`, whatever
// the chunk size.
std::shared_ptr<NemotronStreamingManager> UnavailableNemotronRuntime::makeManager(NemotronChunkSize) {
    return std::make_shared<UnavailableStreamingManager>();
}

}  // namespace quorlane
