#include "speech/GgmlWhisperRuntime.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/Text.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelSizeCatalog.hpp"
#include "speech/GgmlWhisperPipeline.hpp"
#include "speech/WhisperRuntimeOptions.hpp"
#include "whisper/WhisperComputePool.hpp"
#include "whisper/WhisperMath.hpp"
#include "whisper/WhisperModelFile.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

SpeechEngineError runtimeFailure(int code, std::string description) {
    return SpeechEngineFailure{"WhisperRuntime", code, std::move(description)};
}

// Names that become path pieces: letters, digits, ".", "-" and "_", not starting with a dot.
bool isPlainPiece(std::string_view text) {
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
    if (fs::is_regular_file(own, error)) return own;
    std::vector<fs::path> found;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const auto name = it->path().filename().string();
        if (name.starts_with("ggml-") && name.ends_with(".bin") && it->is_regular_file(error)) found.push_back(it->path());
    }
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

}  // namespace

GgmlWhisperRuntime::GgmlWhisperRuntime(TransportFactory makeTransport, std::string hubBaseURL, unsigned threads)
    : makeTransport_(std::move(makeTransport)),
      hubBaseURL_(std::move(hubBaseURL)),
      threads_(threads > 0 ? threads : WhisperComputePool::usableCores()) {}

std::expected<fs::path, SpeechEngineError> GgmlWhisperRuntime::downloadModel(const std::string& variant,
                                                                              const fs::path& downloadBase, bool,
                                                                              const std::string& repository,
                                                                              const ProgressHandler& onProgress,
                                                                              std::stop_token stop) {
    const auto slash = repository.find('/');
    const auto organisation = repository.substr(0, slash);
    const auto name = slash == std::string::npos ? std::string() : repository.substr(slash + 1);
    const auto model = Text::lowercased(Text::trimWhitespaceAndNewlines(variant));
    if (!isPlainPiece(organisation) || !isPlainPiece(name) || !isPlainPiece(model))
        return std::unexpected(runtimeFailure(-1, "not a Whisper model variant of a Hub repository: " + repository + ":" + variant));

    const auto folder = downloadBase / "models" / organisation / name;
    const auto fileName = WhisperRuntimeOptions::modelFileName(model);
    const auto file = folder / fileName;
    std::error_code error;
    if (fs::is_regular_file(file, error) && WhisperModelFile::check(file, stop)) return folder;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(runtimeFailure(-1, "cannot create the model folder: " + error.message()));

    HTTPRequest request;
    request.method = "GET";
    request.url = HuggingFaceHub::fileURL(hubBaseURL_, repository, fileName);
    const std::int64_t expected = model == "base" ? ModelSizeCatalog::expectedBytes(SpeechToTextBackend::whisper) : 0;
    const ModelDownloadProgressReporter reporter{[&onProgress](const ModelDownloadProgress& progress) {
        if (!onProgress || progress.phase != ModelDownloadProgress::Phase::downloading) return;
        const auto done = progress.completedBytes.value_or(0);
        const auto total = progress.totalBytes.value_or(0);
        onProgress({done, total, progress.fractionCompleted.value_or(0)});
    }};
    const auto transport = makeTransport_();
    const auto downloaded = LiveModelFileDownloader::download(request, file, expected, false, *transport, reporter, stop);
    if (!downloaded) {
        if (downloaded.error().kind == LiveModelFileDownloadError::Kind::cancelled)
            return std::unexpected(SpeechEngineCancelled{});
        return std::unexpected(runtimeFailure(-1, downloaded.error().description()));
    }
    // Only a file that reads as a whole model is kept.
    if (const auto checked = WhisperModelFile::check(file, stop); !checked) {
        fs::remove(file, error);
        if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
        return std::unexpected(runtimeFailure(-1, "the downloaded model is damaged: " + checked.error()));
    }
    return folder;
}

std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> GgmlWhisperRuntime::makePipeline(
    const WhisperPipelineConfiguration& configuration, std::stop_token stop) {
    std::optional<fs::path> folder;
    if (configuration.modelFolder) folder = fs::path(*configuration.modelFolder);
    if (!folder) {
        if (auto found = WhisperRuntimeOptions::localModelFolder(configuration.model, configuration.downloadBase))
            folder = fs::path(*found);
    }
    if (!folder && configuration.download) {
        auto downloaded = downloadModel(configuration.model, configuration.downloadBase,
                                        configuration.useBackgroundDownloadSession,
                                        std::string(WhisperRuntimeOptions::defaultModelRepository), {}, stop);
        if (!downloaded) return std::unexpected(std::move(downloaded.error()));
        folder = *downloaded;
    }
    if (!folder) return std::unexpected(runtimeFailure(-2, "no Whisper " + configuration.model + " model on this computer"));
    const auto file = weightsFile(*folder, configuration.model);
    if (!file) return std::unexpected(runtimeFailure(-2, "no Whisper weights file in " + folder->string()));

    auto model = WhisperModelFile::load(*file, stop);
    if (!model) {
        if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
        return std::unexpected(runtimeFailure(-2, "cannot load " + file->string() + ": " + model.error()));
    }
    model->halveDecoder();
    WhisperMath::setMatrixThreads(threads_);
    return std::make_shared<GgmlWhisperPipeline>(std::make_shared<const WhisperModel>(std::move(*model)), threads_);
}

std::string GgmlWhisperRuntime::deviceName() const {
    return "CPU (" + std::to_string(threads_) + " threads, OpenBLAS)";
}

}  // namespace quorlane
