/*
 * Finds or downloads a Whisper weights file, loads it and wraps it in a pipeline. Creating a
 * pipeline settles on a folder first, then on one weights file in it, then loads that file and
 * passes the record of it on, so the pipeline can later tell whether the file changed. Downloads
 * go into a folder built from the repository name, which is why the names are checked before any
 * path is made. Failures here go through one helper that pairs the text for the person with a
 * technical account.
 */
#include "speech/GgmlWhisperRuntime.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/Log.hpp"
#include "base/Text.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelSizeCatalog.hpp"
#include "speech/GgmlWhisperPipeline.hpp"
#include "speech/SpeechModelFile.hpp"
#include "speech/WhisperRuntimeOptions.hpp"
#include "base/ComputePool.hpp"
#include "whisper/WhisperModelFile.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

spdlog::logger& ggmlWhisperLog() {
    static spdlog::logger& logger = Log::category("stt.whisper");
    return logger;
}

// Built on first use and shared by the download, check, load and failure paths, so they report
// under the same name and logger.
const SpeechModelFile::Runtime& whisperRuntime() {
    static const SpeechModelFile::Runtime runtime{"WhisperRuntime", "Whisper", &ggmlWhisperLog(),
                                                  std::string(WhisperModelFile::reader)};
    return runtime;
}

// Logged once, with its technical account; the person reads `reason`.
SpeechEngineError runtimeFailure(int code, std::string reason, std::string_view technical) {
    return SpeechModelFile::failure(whisperRuntime(), code, std::move(reason), technical);
}

// Names that become path pieces: letters, digits, ".", "-" and "_", not starting with a dot.
bool isPlainPiece(std::string_view text) {
    // Refusing a leading dot rules out "." and "..", and the set below has no slash, so a piece
    // cannot lead out of the folder it is joined to.
    if (text.empty() || text.front() == '.' || text.size() > 100) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// The weights file of a folder: the model's own, else the folder's only "ggml-*.bin".
std::optional<fs::path> weightsFile(const fs::path& folder, const std::string& model) {
    std::error_code error;
    const auto own = folder / WhisperRuntimeOptions::modelFileName(model);
    // The model's own file wins even when other weights lie beside it.
    if (fs::is_regular_file(own, error)) return own;
    std::vector<fs::path> found;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const auto name = it->path().filename().string();
        if (name.starts_with("ggml-") && name.ends_with(".bin") && it->is_regular_file(error)) found.push_back(it->path());
    }
    // Two or more candidates give none, since nothing here tells which one was meant: "ggml-a.bin"
    // beside "ggml-b.bin" is refused, either one alone is taken.
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

}  // namespace

// A thread count of 0 means as many as there are usable cores.
GgmlWhisperRuntime::GgmlWhisperRuntime(TransportFactory makeTransport, std::string hubBaseURL, unsigned threads)
    : makeTransport_(std::move(makeTransport)),
      hubBaseURL_(std::move(hubBaseURL)),
      threads_(threads > 0 ? threads : ComputePool::usableCores()) {}

std::expected<fs::path, SpeechEngineError> GgmlWhisperRuntime::downloadModel(const std::string& variant,
                                                                              const fs::path& downloadBase, bool,
                                                                              const std::string& repository,
                                                                              const ProgressHandler& onProgress,
                                                                              std::stop_token stop) {
    // "org/name" splits into "org" and "name". Without a slash the name is empty, and with a
    // second slash it still contains one; both fail the check below.
    const auto slash = repository.find('/');
    const auto organisation = repository.substr(0, slash);
    const auto name = slash == std::string::npos ? std::string() : repository.substr(slash + 1);
    // Variants are matched without regard to case or surrounding blanks: " Base " becomes "base",
    // which also decides the file name and the size estimate.
    const auto model = Text::lowercased(Text::trimWhitespaceAndNewlines(variant));
    if (!isPlainPiece(organisation) || !isPlainPiece(name) || !isPlainPiece(model)) {
        const auto named = "not a Whisper model variant of a Hub repository: " + repository + ":" + variant;
        return std::unexpected(runtimeFailure(-1, named, named));
    }

    const auto folder = downloadBase / "models" / organisation / name;
    const auto fileName = WhisperRuntimeOptions::modelFileName(model);
    // Judged by the Hub's listing recorded beside it; a file fetched before such records were kept
    // is taken at whatever size it has, and loading tells whether it is whole.
    const std::int64_t approximate = model == "base" ? ModelSizeCatalog::expectedBytes(SpeechToTextBackend::whisper) : 0;
    const LiveModelFileDownloader::HubFile hubFile{hubBaseURL_, repository, "main", fileName};
    if (auto obtained = SpeechModelFile::obtain(whisperRuntime(), hubFile, folder / fileName, 0, approximate,
                                                makeTransport_, onProgress, stop, false, transfers_.get());
        !obtained)
        return std::unexpected(std::move(obtained.error()));
    // Returns the folder, not the file; makePipeline() looks for the weights in it again, just as
    // for a folder found locally.
    return folder;
}

std::optional<SpeechEngineReadiness::Problem> GgmlWhisperRuntime::modelProblem(const fs::path& file) const {
    return SpeechModelFile::problem(whisperRuntime(), file, 0);
}

// The folder comes from the configuration, else from a local search, else from a download if the
// configuration allows one. A configured folder is final: if it holds no usable weights the call
// fails with -2 and neither searches nor downloads.
std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> GgmlWhisperRuntime::makePipeline(
    const WhisperPipelineConfiguration& configuration, const ProgressHandler& onProgress, std::stop_token stop) {
    std::optional<fs::path> folder;
    if (configuration.modelFolder) folder = fs::path(*configuration.modelFolder);
    if (!folder) {
        if (auto found = WhisperRuntimeOptions::localModelFolder(configuration.model, configuration.downloadBase))
            folder = fs::path(*found);
    }
    if (!folder && configuration.download) {
        auto downloaded = downloadModel(configuration.model, configuration.downloadBase,
                                        configuration.useBackgroundDownloadSession,
                                        std::string(WhisperRuntimeOptions::defaultModelRepository), onProgress, stop);
        if (!downloaded) return std::unexpected(std::move(downloaded.error()));
        folder = *downloaded;
    }
    if (!folder) {
        const auto none = "no Whisper " + configuration.model + " model on this computer";
        return std::unexpected(runtimeFailure(-2, none, none));
    }
    const auto file = weightsFile(*folder, configuration.model);
    if (!file)
        return std::unexpected(runtimeFailure(-2, "no Whisper model file in the folder " + folder->string(),
                                              "no Whisper weights file in " + folder->string()));

    // Only a file of the program's own folder is removed or marked; one of a folder the person
    // chose stays as it is.
    std::error_code error;
    // Compares the folders themselves, not their spelling, so a path through a symbolic link still
    // matches. If the comparison fails, for instance because the repository folder does not exist,
    // the result is false and the file is treated as the person's own.
    const bool ownFile =
        fs::equivalent(file->parent_path(), WhisperRuntimeOptions::repositoryFolder(configuration.downloadBase), error);
    SpeechModelFile::LoadedFile loaded;
    // The lambda captures `file` by reference, so it must not be kept beyond this call. `loaded`
    // is passed by address to be filled in and then moves into the pipeline.
    auto model = SpeechModelFile::load(
        whisperRuntime(), *file,
        [&](std::stop_token token, ReadDigest* digest) { return WhisperModelFile::load(*file, token, digest); },
        onProgress, stop, ownFile, &loaded);
    if (!model) return std::unexpected(std::move(model.error()));
    // Has to happen before the model is moved into a pointer to const, after which it can no
    // longer be changed.
    model->halveDecoder();
    return std::make_shared<GgmlWhisperPipeline>(std::make_shared<const WhisperModel>(std::move(*model)), threads_,
                                                 std::move(loaded));
}

// Names each option whose requested value has no effect here, written as "name=value"; an empty
// list means that none of the options checked was ignored.
std::vector<std::string> GgmlWhisperRuntime::unhonouredOptions(const WhisperDecodingOptions& options) const {
    // The decoding emits plain text, one pass over each 30 s window, always after the full prompt.
    std::vector<std::string> out;
    if (!options.withoutTimestamps) out.emplace_back("withoutTimestamps=false");
    if (options.wordTimestamps) out.emplace_back("wordTimestamps=true");
    if (options.chunkingStrategy != WhisperDecodingOptions::ChunkingStrategy::none)
        out.emplace_back("chunkingStrategy=voiceActivity");
    if (!options.usePrefillPrompt) out.emplace_back("usePrefillPrompt=false");
    if (!options.skipSpecialTokens) out.emplace_back("skipSpecialTokens=false");
    return out;
}

// Shows the resolved count, not the requested one: 0 requested on 8 usable cores reads "CPU (8
// threads, OpenBLAS)".
std::string GgmlWhisperRuntime::deviceName() const {
    return "CPU (" + std::to_string(threads_) + " threads, OpenBLAS)";
}

}  // namespace quorlane
