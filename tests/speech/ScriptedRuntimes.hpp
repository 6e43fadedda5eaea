#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "speech/NemotronRuntime.hpp"
#include "speech/ParakeetRuntime.hpp"
#include "speech/WhisperRuntime.hpp"

namespace quorlane::test {

// Whisper runtime whose every call runs a script the test sets; it records what it was given.
class ScriptedWhisperRuntime final : public WhisperRuntime {
public:
    class Pipeline final : public WhisperPipeline {
    public:
        explicit Pipeline(ScriptedWhisperRuntime& owner) : owner_(owner) {}
        std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
            std::span<const float> samples, const std::optional<WhisperDecodingOptions>& options, std::stop_token) override {
            {
                std::lock_guard lock(owner_.mutex);
                owner_.samplesSeen.push_back(samples.size());
                owner_.optionsSeen.push_back(options);
            }
            return owner_.onTranscribe();
        }
        std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
            const std::filesystem::path& file, const std::optional<WhisperDecodingOptions>& options, std::stop_token) override {
            {
                std::lock_guard lock(owner_.mutex);
                owner_.filesSeen.push_back(file);
                owner_.optionsSeen.push_back(options);
            }
            return owner_.onTranscribe();
        }
        void unloadModels() override { ++owner_.unloads; }

    private:
        ScriptedWhisperRuntime& owner_;
    };

    std::function<std::expected<std::filesystem::path, SpeechEngineError>(const ProgressHandler&)> onDownload;
    std::function<std::expected<void, SpeechEngineError>(const WhisperPipelineConfiguration&)> onMakePipeline =
        [](const WhisperPipelineConfiguration&) { return std::expected<void, SpeechEngineError>(); };
    std::function<std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError>()> onTranscribe = [] {
        return std::vector<WhisperTranscriptionResult>{{" hello", {2, 1, 3.5}}, {"world \n", {3, 0, 2.0}}};
    };

    std::mutex mutex;
    std::vector<std::string> downloads;
    std::vector<WhisperPipelineConfiguration> configurations;
    std::vector<std::size_t> samplesSeen;
    std::vector<std::filesystem::path> filesSeen;
    std::vector<std::optional<WhisperDecodingOptions>> optionsSeen;
    std::atomic<int> unloads{0};

    bool isAvailable() const override { return true; }
    // As the real runtime: a weights file already in the variant's folder answers at once;
    // otherwise the download is recorded and scripted.
    std::expected<std::filesystem::path, SpeechEngineError> downloadModel(const std::string& variant,
                                                                          const std::filesystem::path& downloadBase,
                                                                          bool, const std::string& repository,
                                                                          const ProgressHandler& onProgress,
                                                                          std::stop_token) override {
        const auto folder = downloadBase / "models" / repository;
        if (std::filesystem::is_regular_file(folder / ("ggml-" + variant + ".bin"))) return folder;
        {
            std::lock_guard lock(mutex);
            downloads.push_back(repository + ":" + variant);
        }
        if (!onDownload) return std::unexpected(SpeechEngineFailure{"hub", 1, "offline"});
        return onDownload(onProgress);
    }
    // Reports the loading phase, as the real runtime does, then runs the script.
    std::expected<std::shared_ptr<WhisperPipeline>, SpeechEngineError> makePipeline(
        const WhisperPipelineConfiguration& configuration, const ProgressHandler& onProgress, std::stop_token) override {
        {
            std::lock_guard lock(mutex);
            configurations.push_back(configuration);
        }
        if (onProgress) onProgress(SpeechRuntimeProgress::loading("Whisper"));
        if (auto made = onMakePipeline(configuration); !made) return std::unexpected(made.error());
        return std::make_shared<Pipeline>(*this);
    }
    std::string deviceName() const override { return "Test CPU"; }
    int maximumTokenContext() const override { return 224; }
    std::function<std::vector<std::string>(const WhisperDecodingOptions&)> onUnhonoured;
    std::vector<std::string> unhonouredOptions(const WhisperDecodingOptions& options) const override {
        return onUnhonoured ? onUnhonoured(options) : std::vector<std::string>{};
    }
};

// Parakeet runtime with scripted answers; it logs its calls in order.
class ScriptedParakeetRuntime final : public ParakeetRuntime {
public:
    struct Models final : ParakeetModelSet {};
    class Recognizer final : public ParakeetRecognizer {
    public:
        explicit Recognizer(ScriptedParakeetRuntime& owner) : owner_(owner) {}
        std::expected<std::string, SpeechEngineError> transcribe(std::span<const float> samples, TdtDecoderState& state,
                                                                 const std::optional<std::string>& language,
                                                                 std::stop_token) override {
            owner_.note("transcribe(" + std::to_string(samples.size()) + ", layers " +
                        std::to_string(state.decoderLayers) + (language ? ", " + *language : "") + ")");
            return owner_.onTranscribe();
        }

    private:
        ScriptedParakeetRuntime& owner_;
    };

    std::filesystem::path defaultDirectory;
    bool present = false;
    std::function<std::expected<void, SpeechEngineError>(const ProgressHandler&)> onDownload =
        [](const ProgressHandler&) { return std::expected<void, SpeechEngineError>(); };
    std::function<std::expected<void, SpeechEngineError>(const ProgressHandler&)> onLoad =
        [](const ProgressHandler&) { return std::expected<void, SpeechEngineError>(); };
    std::function<std::expected<std::string, SpeechEngineError>()> onTranscribe = [] { return std::string(" hi there \n"); };

    std::mutex mutex;
    std::vector<std::string> calls;
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    bool isAvailable() const override { return true; }
    std::filesystem::path defaultModelsDirectory() const override { return defaultDirectory; }
    bool modelsExist(const std::filesystem::path& directory, ParakeetModelVersion, ParakeetEncoderPrecision) const override {
        const_cast<ScriptedParakeetRuntime*>(this)->note("exists(" + directory.string() + ")");
        return present;
    }
    std::expected<std::filesystem::path, SpeechEngineError> downloadModels(const std::filesystem::path& directory, bool force,
                                                                           ParakeetModelVersion, ParakeetEncoderPrecision,
                                                                           const ProgressHandler& onProgress,
                                                                           std::stop_token) override {
        note("download(" + directory.string() + (force ? ", force" : "") + ")");
        if (auto done = onDownload(onProgress); !done) return std::unexpected(done.error());
        return directory / "model";
    }
    std::expected<std::shared_ptr<ParakeetModelSet>, SpeechEngineError> loadModels(const std::filesystem::path& folder,
                                                                                   ParakeetModelVersion,
                                                                                   ParakeetEncoderPrecision,
                                                                                   const ProgressHandler& onProgress,
                                                                                   std::stop_token) override {
        note("load(" + folder.filename().string() + ")");
        if (auto done = onLoad(onProgress); !done) return std::unexpected(done.error());
        return std::make_shared<Models>();
    }
    std::expected<std::shared_ptr<ParakeetRecognizer>, SpeechEngineError> makeRecognizer(
        const ParakeetRecognizerConfiguration& configuration, std::shared_ptr<ParakeetModelSet> models) override {
        note("recognizer(" + std::to_string(static_cast<int>(configuration.sampleRate)) + (models ? ")" : ", none)"));
        return std::make_shared<Recognizer>(*this);
    }
};

// Nemotron runtime with one scripted streaming recogniser per manager it makes.
class ScriptedNemotronRuntime final : public NemotronRuntime {
public:
    class Manager final : public NemotronStreamingManager {
    public:
        explicit Manager(ScriptedNemotronRuntime& owner) : owner_(owner) {}
        std::expected<void, SpeechEngineError> loadModels(const std::filesystem::path& directory,
                                                          const ProgressHandler& onProgress, std::stop_token, bool) override {
            owner_.note("load(" + directory.string() + ")");
            return owner_.onLoad(onProgress);
        }
        void reset() override { owner_.note("reset"); }
        std::expected<std::string, SpeechEngineError> process(const AudioPCMBuffer& buffer) override {
            owner_.note("process(" + std::to_string(buffer.frameLength) + ")");
            PartialCallback callback;
            {
                std::lock_guard lock(owner_.mutex);
                callback = callback_;
            }
            for (const auto& partial : owner_.partials)
                if (callback) callback(partial);
            return owner_.onProcess();
        }
        std::expected<std::string, SpeechEngineError> finish() override {
            owner_.note("finish");
            return owner_.onFinish();
        }
        void setPartialCallback(PartialCallback callback) override {
            owner_.note("callback");
            std::lock_guard lock(owner_.mutex);
            callback_ = std::move(callback);
        }

    private:
        ScriptedNemotronRuntime& owner_;
        PartialCallback callback_;
    };

    std::filesystem::path repositoryDirectory;
    std::function<std::expected<void, SpeechEngineError>(const NemotronStreamingManager::ProgressHandler&)> onLoad =
        [](const NemotronStreamingManager::ProgressHandler&) { return std::expected<void, SpeechEngineError>(); };
    std::function<std::expected<std::string, SpeechEngineError>()> onProcess = [] { return std::string("partial"); };
    std::function<std::expected<std::string, SpeechEngineError>()> onFinish = [] { return std::string("  final text \n"); };
    std::vector<std::string> partials;
    std::atomic<int> managersMade{0};

    std::mutex mutex;
    std::vector<std::string> calls;
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> callLog() {
        std::lock_guard lock(mutex);
        return calls;
    }

    bool isAvailable() const override { return true; }
    std::filesystem::path defaultRepositoryDirectory() const override { return repositoryDirectory; }
    std::string repositoryFolderName(NemotronChunkSize size) const override {
        return "nemotron-" + std::to_string(chunkMilliseconds(size));
    }
    std::set<std::string> requiredModelFiles() const override { return {"encoder.bin", "decoder.bin", "vocab.json"}; }
    std::shared_ptr<NemotronStreamingManager> makeManager(NemotronChunkSize) override {
        ++managersMade;
        return std::make_shared<Manager>(*this);
    }
};

}  // namespace quorlane::test
