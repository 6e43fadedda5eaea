/*
 * Runs one streaming speech recogniser over a single weights file, from obtaining the file to the
 * final text of an utterance. loadModels must succeed before process or finish can give text;
 * until then both answer an error. Audio goes through process into the stream, whose whole text so
 * far is returned and, when it changed, also handed to the partial callback. One mutex guards the
 * stream and the record of its file, and a second one guards the callback, so that text is
 * reported with neither held.
 */
#include "speech/GgufNemotronStreamingManager.hpp"

#include <algorithm>
#include <system_error>

#include "base/Log.hpp"
#include "speech/SpeechModelFile.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

SpeechEngineError nemotronRuntimeFailure(int code, std::string description) {
    return SpeechEngineFailure{"NemotronRuntime", code, std::move(description)};
}

constexpr double sampleRate = 16000;

spdlog::logger& nemotronRuntimeLog() {
    static spdlog::logger& logger = Log::category("stt.nemotron");
    return logger;
}

}  // namespace

GgufNemotronStreamingManager::GgufNemotronStreamingManager(NemotronModelSource source, int rightContext,
                                                           unsigned threads, Fetch fetch)
    : source_(std::move(source)), rightContext_(rightContext), threads_(threads), fetch_(std::move(fetch)) {}

std::expected<void, SpeechEngineError> GgufNemotronStreamingManager::loadModels(const fs::path& directory,
                                                                                const ProgressHandler& onProgress,
                                                                                std::stop_token stop, bool mayFetch) {
    // Held for the whole load, fetch included, so process, finish, reset and modelFileChanged wait
    // until it ends.
    std::lock_guard lock(mutex_);
    const auto file = directory / source_.name() / source_.fileName;
    const auto& runtime = GgufNemotronRuntime::nemotronRuntime();
    SpeechModelFile::LoadedFile loaded;
    std::unique_ptr<NemotronStream> stream;
    // Our own copy found damaged is fetched once more, as a preparation ahead of use would; one
    // that may not fetch (a prewarm) says so and leaves the file as it is.
    for (int attempt = 0;; ++attempt) {
        if (auto obtained = mayFetch ? fetch_(file, onProgress, stop) : SpeechModelFile::installed(runtime, file, 0); !obtained)
            return std::unexpected(std::move(obtained.error()));
        // The stream is made and warmed up while the file's digest catches up with the read; it is
        // used only once the digest is the Hub's.
        auto model = SpeechModelFile::load(
            runtime, file, [&](std::stop_token token, ReadDigest* digest) { return NemotronModel::load(file, token, digest); },
            onProgress, stop, true, &loaded, [&](const std::shared_ptr<const NemotronModel>& read) {
                stream = std::make_unique<NemotronStream>(read, rightContext_, threads_);
                stream->warmUp();
            });
        if (model) break;
        // At most two passes: a mendable failure on attempt 0 goes round to fetch again, while a
        // failure on attempt 1 is returned.
        if (attempt > 0 || !mayFetch || !SpeechModelFile::mendsByFetching(model.error()))
            return std::unexpected(std::move(model.error()));
        // The failed pass may already have built a stream on the rejected weights.
        stream.reset();
    }
    // Replaced only after success, so a failed load keeps the earlier stream and its file record,
    // which belong together.
    stream_ = std::move(stream);
    loaded_ = std::move(loaded);
    return {};
}

std::expected<void, SpeechEngineError> GgufNemotronStreamingManager::fetchModels(const fs::path& directory,
                                                                                 const ProgressHandler& onProgress,
                                                                                 std::stop_token stop) {
    // Not under the recogniser's lock: a fetch never touches the loaded stream.
    return fetch_(directory / source_.name() / source_.fileName, onProgress, std::move(stop));
}

bool GgufNemotronStreamingManager::modelFileChanged() const {
    std::lock_guard lock(mutex_);
    // False before the first successful load, as there is no record to compare with.
    return loaded_ && SpeechModelFile::changedSince(*loaded_);
}

void GgufNemotronStreamingManager::reset() {
    std::lock_guard lock(mutex_);
    if (stream_) stream_->reset();
    samples_ = 0;
}

std::expected<std::string, SpeechEngineError> GgufNemotronStreamingManager::process(const AudioPCMBuffer& buffer) {
    std::string text;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (!stream_) return std::unexpected(nemotronRuntimeFailure(-1, "the Nemotron model is not loaded"));
        if (buffer.sampleRate != sampleRate)
            return std::unexpected(nemotronRuntimeFailure(-3, "the Nemotron recogniser takes 16000 Hz audio"));
        // The smaller of the two bounds the span: a frameLength of 1600 over 1200 stored samples
        // feeds 1200.
        const auto length = std::min<std::size_t>(buffer.frameLength, buffer.channel0.size());
        changed = stream_->append(std::span<const float>(buffer.channel0.data(), length));
        text = stream_->text();
        // Runs on until reset() zeroes it; 24000 samples are logged as 1.50 s.
        samples_ += length;
    }
    if (!changed) return text;
    // The words themselves are private: only when they changed.
    nemotronRuntimeLog().debug("nemotron partial text after {:.2f} s of audio", static_cast<double>(samples_) / sampleRate);
    report(text);
    return text;
}

std::expected<std::string, SpeechEngineError> GgufNemotronStreamingManager::finish() {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!stream_) return std::unexpected(nemotronRuntimeFailure(-1, "the Nemotron model is not loaded"));
        // Copied before the flush, so that a last chunk adding no words is not reported again.
        const std::string before = stream_->text();
        text = stream_->finish();
        if (text == before) return text;
    }
    report(text);
    return text;
}

void GgufNemotronStreamingManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(callback);
}

void GgufNemotronStreamingManager::report(const std::string& text) {
    PartialCallback callback;
    {
        std::lock_guard lock(callbackMutex_);
        // Called from a copy outside the lock, so a callback may install another without deadlock;
        // one just replaced may still get a report already under way.
        callback = callback_;
    }
    if (callback) callback(text);
}

}  // namespace quorlane
