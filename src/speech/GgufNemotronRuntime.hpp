#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/HTTPTransport.hpp"
#include "speech/ModelFileTransfers.hpp"
#include "speech/NemotronRuntime.hpp"
#include "speech/SpeechModelFile.hpp"

namespace quorlane {

// Where the Nemotron weights come from: one GGUF file of a Hub repository at a revision.
struct NemotronModelSource {
    std::string repository;
    std::string revision;
    std::string fileName;
    std::int64_t bytes = 0;  // its size, for the progress when the Hub lists none

    // NVIDIA's 8-bit file of nvidia/nemotron-speech-streaming-en-0.6b.
    static NemotronModelSource standard();
    std::string organisation() const;
    std::string name() const;
};

// The Nemotron runtime of this build: streaming recognition of our own on the CPU over the
// model's Q8_0 GGUF file. One file serves every chunk size; it lives in
// <models folder>/models/<organisation>/<repository>/, is fetched with the single-file
// downloader when missing (its listing recorded beside it) and removed again only when its
// content is proved wrong.
class GgufNemotronRuntime final : public NemotronRuntime {
public:
    using TransportFactory = std::function<std::shared_ptr<HTTPDownloading>()>;

    // `hubBaseURL`: the Hub the file, its listing and its digest come from (no trailing "/").
    // `threads`: cores a recogniser computes on; 0 for all that the process may use.
    GgufNemotronRuntime(TransportFactory makeTransport, std::string hubBaseURL,
                        std::optional<std::filesystem::path> userDataDirectory, unsigned threads = 0,
                        NemotronModelSource source = NemotronModelSource::standard());

    bool isAvailable() const override { return true; }
    std::filesystem::path defaultRepositoryDirectory() const override;
    std::string repositoryFolderName(NemotronChunkSize size) const override;
    std::set<std::string> requiredModelFiles() const override;
    std::optional<SpeechEngineReadiness::Problem> modelProblem(const std::filesystem::path& folder) const override;
    std::shared_ptr<NemotronStreamingManager> makeManager(NemotronChunkSize size) override;

    // The right context (encoder frames after each chunk's first) of a chunk size.
    static int rightContext(NemotronChunkSize size);
    // How the runtime names itself in errors, sentences and its log.
    static const SpeechModelFile::Runtime& nemotronRuntime();

private:
    TransportFactory makeTransport_;
    // One transfer of the model file, whichever of its engines asks.
    std::shared_ptr<ModelFileTransfers> transfers_ = std::make_shared<ModelFileTransfers>();
    std::string hubBaseURL_;
    std::optional<std::filesystem::path> userDataDirectory_;
    unsigned threads_;
    NemotronModelSource source_;
};

}  // namespace quorlane
