#include "speech/GgufNemotronRuntime.hpp"

#include <system_error>

#include "base/Log.hpp"
#include "conformer/ConformerWeights.hpp"
#include "speech/GgufNemotronStreamingManager.hpp"

namespace quorlane {

namespace fs = std::filesystem;

NemotronModelSource NemotronModelSource::standard() {
    // The revision is the branch the file was published on: no commit of the repository could be
    // looked up from here (see DESIGN.md); the Hub's size and SHA-256 still guard the transfer.
    return {"nvidia/nemotron-speech-streaming-en-0.6b", "main", "nemotron-speech-streaming-en-0.6b.q8_0.gguf",
            699'872'960};
}

std::string NemotronModelSource::organisation() const { return repository.substr(0, repository.find('/')); }

std::string NemotronModelSource::name() const {
    const auto slash = repository.find('/');
    return slash == std::string::npos ? repository : repository.substr(slash + 1);
}

GgufNemotronRuntime::GgufNemotronRuntime(TransportFactory makeTransport, std::string hubBaseURL,
                                         std::optional<fs::path> userDataDirectory, unsigned threads,
                                         NemotronModelSource source)
    : makeTransport_(std::move(makeTransport)),
      hubBaseURL_(std::move(hubBaseURL)),
      userDataDirectory_(std::move(userDataDirectory)),
      threads_(threads),
      source_(std::move(source)) {}

// Below the user's data folder, so the engine re-roots it into the models folder:
// <models folder>/models/<organisation>/<repository>.
fs::path GgufNemotronRuntime::defaultRepositoryDirectory() const {
    return userDataDirectory_.value_or(fs::temp_directory_path()) / "models" / source_.organisation() / source_.name();
}

std::string GgufNemotronRuntime::repositoryFolderName(NemotronChunkSize) const { return source_.name(); }

std::set<std::string> GgufNemotronRuntime::requiredModelFiles() const { return {source_.fileName}; }

int GgufNemotronRuntime::rightContext(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms1120: return 13;
        case NemotronChunkSize::ms560: return 6;
        case NemotronChunkSize::ms160: return 1;
        case NemotronChunkSize::ms80: return 0;
    }
    std::unreachable();
}

std::optional<SpeechEngineReadiness::Problem> GgufNemotronRuntime::modelProblem(const fs::path& folder) const {
    // As loading judges it: by its record, else at whatever size it has.
    return SpeechModelFile::problem(nemotronRuntime(), folder / source_.fileName, 0);
}

std::shared_ptr<NemotronStreamingManager> GgufNemotronRuntime::makeManager(NemotronChunkSize size) {
    // Judged by the Hub's listing recorded beside it; a file fetched before such records were
    // kept is taken at whatever size it has (the Hub's digest vouched for it then).
    auto fetch = [makeTransport = makeTransport_, base = hubBaseURL_, source = source_, transfers = transfers_](
                     const fs::path& file, const NemotronStreamingManager::ProgressHandler& onProgress,
                     std::stop_token stop) -> std::expected<void, SpeechEngineError> {
        const LiveModelFileDownloader::HubFile hubFile{base, source.repository, source.revision, source.fileName};
        return SpeechModelFile::obtain(nemotronRuntime(), hubFile, file, 0, source.bytes, makeTransport, onProgress,
                                       stop, false, transfers.get());
    };
    return std::make_shared<GgufNemotronStreamingManager>(source_, rightContext(size), threads_, std::move(fetch));
}

const SpeechModelFile::Runtime& GgufNemotronRuntime::nemotronRuntime() {
    static const SpeechModelFile::Runtime runtime{"NemotronRuntime", "Nemotron", &Log::category("stt.nemotron"),
                                                  std::string(ConformerWeights::reader)};
    return runtime;
}

}  // namespace quorlane
