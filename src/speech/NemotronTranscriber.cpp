/*
 * Turns captured audio into text through one streaming recogniser, both for a whole clip and for a
 * live preview fed chunk by chunk. prepare() loads the recogniser and publishes it in manager_
 * under the mutex; transcribe() loads it on demand, feeds it the resampled clip and takes the
 * finished text. A live session is a thin handle that sends its chunks, its end or its
 * cancellation back to the engine. Take and preview share the recogniser's state, so both begin by
 * resetting it. Work on the recogniser goes through a pointer copied by manager(), so unload()
 * cannot destroy one in use.
 */
#include "speech/NemotronTranscriber.hpp"

#include <utility>
#include <vector>

#include "base/Log.hpp"
#include "base/Text.hpp"
#include "dictation/AudioPCMBuffer.hpp"
#include "dictation/CanonicalAudio.hpp"
#include "dictation/ModelComponentPresence.hpp"
#include "speech/EngineMemory.hpp"

namespace quorlane {

namespace {

// The category is looked up once, on first use; initialising a static local is thread-safe.
spdlog::logger& nemotronLog() {
    static spdlog::logger& logger = Log::category("stt.nemotron");
    return logger;
}

// {"a", "b"} gives "a, b", and an empty list gives an empty string.
std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Puts the buffer error into the engine's own error type, so that transcribe() can hand it
// straight on and appendLive() can log it.
[[nodiscard]] std::expected<AudioPCMBuffer, SpeechEngineError> bufferOf(const CapturedAudio& audio) {
    auto buffer = pcmBuffer(audio);
    if (!buffer) return std::unexpected(SpeechEngineFailure{"CapturedAudio", -1, std::string(description(buffer.error()))});
    return std::move(*buffer);
}

}  // namespace

// The live preview of one engine; every call forwards to the engine.
class NemotronLivePartialSession final : public LivePartialTranscriptionSession {
public:
    explicit NemotronLivePartialSession(std::shared_ptr<NemotronTranscriber> owner) : owner_(std::move(owner)) {}

    void append(const CapturedAudioChunk& chunk) override { owner_->appendLive(chunk); }
    void finish() override { owner_->finishLive(); }
    void cancel() override { owner_->cancelLive(); }

private:
    const std::shared_ptr<NemotronTranscriber> owner_;
};

// Stores its arguments and touches no file; the recogniser comes with the first successful
// prepare().
NemotronTranscriber::NemotronTranscriber(std::shared_ptr<NemotronRuntime> runtime, SpeechEngineLocations locations,
                                         NemotronChunkSize chunkSize)
    : runtime_(std::move(runtime)), locations_(std::move(locations)), chunkSize_(chunkSize) {}

// The parent is taken because the runtime names the folder of one repository, while loading and
// fetching are given the root above it.
std::filesystem::path NemotronTranscriber::unifiedCacheDir() const {
    return locations_.rerooted(runtime_->defaultRepositoryDirectory().parent_path());
}

// The folder depends on the chunk size, so engines with different chunk sizes may look in
// different places under the same root.
std::filesystem::path NemotronTranscriber::modelFolder() const {
    return unifiedCacheDir() / runtime_->repositoryFolderName(chunkSize_);
}

// Copies the pointer under the lock and lets go at once. The caller then works without the mutex,
// and its copy keeps the recogniser alive even if unload() runs meanwhile.
std::shared_ptr<NemotronStreamingManager> NemotronTranscriber::manager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

bool NemotronTranscriber::isLoaded() const { return manager() != nullptr; }

// Judges the files on disk and loads nothing. A problem outranks missing files: with a folder in a
// file's place, the answer names what is wrong even if the file also counts as missing.
SpeechEngineReadiness NemotronTranscriber::readiness() {
    const auto required = runtime_->requiredModelFiles();
    // Without a runtime no file on disk can be used: everything counts as missing.
    const auto missing = runtime_->isAvailable() ? ModelComponentPresence::missing(required, modelFolder())
                                                 : std::vector<std::string>(required.begin(), required.end());
    const int milliseconds = chunkMilliseconds(chunkSize_);
    // A file there but unusable (a folder in its place, say) is no model, and says why.
    const auto problem = runtime_->isAvailable() ? runtime_->modelProblem(modelFolder()) : std::nullopt;
    const std::string components = "Nemotron " + std::to_string(milliseconds) + " ms components";
    if (!missing.empty() && !problem)
        return {true, SpeechEngineReadiness::Assets::missing, isLoaded(),
                components + " missing: " + joinedNames(missing) + ".", std::nullopt};
    if (problem) {
        // The file is there (or something else is, in its place): what is wrong, not what is missing.
        return {true, SpeechEngineReadiness::Assets::missing, isLoaded(),
                components + " cannot be used: " + problem->reason + ".", problem};
    }
    return {true, SpeechEngineReadiness::Assets::present, isLoaded(),
            "Nemotron " + std::to_string(milliseconds) +
                " ms components are present; preparation verifies decoder usability."};
}

bool NemotronTranscriber::prepare(std::stop_token stop) {
    return prepare(ModelDownloadProgressReporter::discarding(), stop);
}

bool NemotronTranscriber::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    // A loaded recogniser is reused as long as its file is unchanged, which makes repeated calls
    // cheap.
    if (const auto loaded = manager()) {
        if (!loaded->modelFileChanged()) return true;
        // Damaged, mended by a download or replaced: a take never runs on what is no longer there.
        nemotronLog().info("nemotron model file changed since it was loaded; loading it again");
        unload();
    }
    EngineMemory::holdAllocatorThresholds();
    auto manager = runtime_->makeManager(chunkSize_);
    // Loading works on the local manager. manager_ is set only after success, so isLoaded() does
    // not report a half-loaded recogniser. The progress lambda borrows onProgress and must not be
    // kept beyond this call.
    const auto loaded = manager->loadModels(
        unifiedCacheDir(),
        [&onProgress](const SpeechRuntimeProgress& progress) { onProgress.report(progress.modelDownloadProgress()); },
        stop, onProgress.mayDownload);
    if (!loaded) {
        // A cancellation is logged but not reported as a failure, since the caller asked for it.
        if (isCancellation(loaded.error())) {
            nemotronLog().info("nemotron preparation cancelled");
            return false;
        }
        // The runtime logged it where it arose, with its technical account.
        onProgress.reportFailure(describe(loaded.error()));
        return false;
    }
    {
        // The lock covers just the pointer swap, not the slow load before it.
        std::lock_guard lock(mutex_);
        manager_ = std::move(manager);
    }
    nemotronLog().info("nemotron model ready ({}ms chunks)", chunkMilliseconds(chunkSize_));
    return true;
}

// Downloads through a manager of its own that is dropped afterwards, so a recogniser already
// loaded stays in place and isLoaded() does not change.
bool NemotronTranscriber::fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    const auto fetched = runtime_->makeManager(chunkSize_)->fetchModels(
        unifiedCacheDir(),
        [&onProgress](const SpeechRuntimeProgress& progress) { onProgress.report(progress.modelDownloadProgress()); },
        stop);
    if (fetched) return true;
    if (isCancellation(fetched.error())) nemotronLog().info("nemotron download cancelled");
    else onProgress.reportFailure(describe(fetched.error()));
    return false;
}

void NemotronTranscriber::unload() {
    {
        // Drops the engine's own reference. A take or preview call that holds a copy finishes with
        // it, and the recogniser goes with the last copy.
        std::lock_guard lock(mutex_);
        manager_.reset();
    }
    EngineMemory::returnFreed();
    // Why (idle, a switch of engine, the runtime's stop) is the caller's to say.
    nemotronLog().info("nemotron model unloaded");
}

std::expected<std::string, SpeechEngineError> NemotronTranscriber::transcribe(const CapturedAudio& audio,
                                                                             std::stop_token stop) {
    // The result of prepare() is not looked at here: the null check below covers a failed and a
    // cancelled load alike.
    if (!isLoaded()) prepare(ModelDownloadProgressReporter::discarding(), stop);
    const auto recognizer = manager();
    if (!recognizer) return std::unexpected(SpeechEngineFailure{"NemotronTranscriber", -1, "Nemotron model not loaded"});
    const auto clip = CanonicalAudio::resampled(audio);
    if (!clip)
        return std::unexpected(SpeechEngineFailure{"NemotronTranscriber", -2, "the clip cannot be resampled to 16000 Hz"});
    auto buffer = bufferOf(*clip);
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    // The last take or preview may have left audio or text in the shared recogniser; without the
    // reset it could run into this clip.
    recognizer->reset();
    // The whole clip goes in with one call. The partial text is dropped and only its error
    // matters, because finish() gives the full text.
    if (auto partial = recognizer->process(*buffer); !partial) return std::unexpected(std::move(partial.error()));
    auto text = recognizer->finish();
    if (!text) return std::unexpected(std::move(text.error()));
    return Text::trimWhitespaceAndNewlines(*text);
}

std::expected<SpeechTranscriptResult, SpeechEngineError> NemotronTranscriber::transcribeResult(const CapturedAudio& audio,
                                                                                             std::stop_token stop) {
    auto text = transcribe(audio, stop);
    if (!text) return std::unexpected(std::move(text.error()));
    // The duration is that of the clip as captured, not of the resampled copy. A chunk of 1120 ms
    // gives the variant "nemotron-streaming/1120ms".
    return SpeechTranscriptResult{std::move(*text), backend(), audio.duration,
                                  "nemotron-streaming/" + std::to_string(chunkMilliseconds(chunkSize_)) + "ms",
                                  std::nullopt};
}

std::shared_ptr<LivePartialTranscriptionSession> NemotronTranscriber::makeLivePartialSession(PartialHandler onPartial,
                                                                                              std::stop_token stop) {
    // Gives null, rather than throwing, when no shared_ptr owns the engine; there is then no
    // session, as it could not keep its engine alive.
    auto self = weak_from_this().lock();
    if (!self) return nullptr;
    // A preview loads a model that is here but never downloads one: that is the take's to do.
    if (!isLoaded() && readiness().assets != SpeechEngineReadiness::Assets::present) return nullptr;
    // Called even with a recogniser loaded: an unchanged file returns at once, a changed one is
    // loaded again before the preview starts.
    if (!prepare(ModelDownloadProgressReporter::discarding(), stop)) return nullptr;
    const auto recognizer = manager();
    if (!recognizer) return nullptr;
    recognizer->reset();
    // The handler is moved into the callback because it is called long after this method returns.
    // "  hello\n" arrives as "hello", while " \n" is held back; an empty handler is tolerated.
    recognizer->setPartialCallback([onPartial = std::move(onPartial)](const std::string& text) {
        const auto trimmed = Text::trimWhitespaceAndNewlines(text);
        if (!trimmed.empty() && onPartial) onPartial(trimmed);
    });
    return std::make_shared<NemotronLivePartialSession>(std::move(self));
}

// Looks the recogniser up anew for each chunk, so chunks that come after an unload() are ignored.
void NemotronTranscriber::appendLive(const CapturedAudioChunk& chunk) {
    const auto recognizer = manager();
    if (!recognizer) return;
    auto buffer = bufferOf(CapturedAudio(chunk.samples, chunk.sampleRate));
    // A preview has no way to return an error, so a bad chunk is logged and skipped and the
    // session goes on.
    if (!buffer) {
        nemotronLog().debug("live preview chunk dropped: {}", describe(buffer.error()));
        return;
    }
    // The returned text is not used: the preview gets its text through the callback set in
    // makeLivePartialSession().
    if (auto partial = recognizer->process(*buffer); !partial)
        nemotronLog().debug("live preview chunk dropped: {}", describe(partial.error()));
}

void NemotronTranscriber::finishLive() {
    const auto recognizer = manager();
    if (!recognizer) return;
    // Runs while the session's callback is still set, so that text emitted on finishing can reach
    // the handler. The returned text is dropped.
    if (auto text = recognizer->finish(); !text) nemotronLog().debug("live preview finish failed: {}", describe(text.error()));
    // The handler is replaced before the reset, so nothing from the reset or a later take goes to
    // a session that has ended.
    recognizer->setPartialCallback([](const std::string&) {});
    recognizer->reset();
}

// Unlike finishLive(), skips finish(): audio still waiting in the recogniser is thrown away
// instead of being turned into text.
void NemotronTranscriber::cancelLive() {
    const auto recognizer = manager();
    if (!recognizer) return;
    recognizer->setPartialCallback([](const std::string&) {});
    recognizer->reset();
}

}  // namespace quorlane
