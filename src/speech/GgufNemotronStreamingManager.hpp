#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "conformer/NemotronStream.hpp"
#include "speech/GgufNemotronRuntime.hpp"
#include "speech/SpeechModelFile.hpp"

namespace quorlane {

// One streaming recogniser over a Nemotron GGUF file: loadModels has `fetch` obtain the file
// (fetched when it is missing or damaged, unless it may not fetch) and loads it, reporting the loading phase as the other runtimes do; process() feeds audio and answers (and reports) the text so far; finish()
// flushes the last chunk and answers the final text.
class GgufNemotronStreamingManager final : public NemotronStreamingManager {
public:
    using Fetch = std::function<std::expected<void, SpeechEngineError>(const std::filesystem::path& file,
                                                                       const ProgressHandler& onProgress,
                                                                       std::stop_token stop)>;

    GgufNemotronStreamingManager(NemotronModelSource source, int rightContext, unsigned threads, Fetch fetch);

    [[nodiscard]]
    std::expected<void, SpeechEngineError> loadModels(const std::filesystem::path& directory, const ProgressHandler& onProgress,
                                                      std::stop_token stop, bool mayFetch) override;
    [[nodiscard]]
    std::expected<void, SpeechEngineError> fetchModels(const std::filesystem::path& directory,
                                                       const ProgressHandler& onProgress, std::stop_token stop) override;
    void reset() override;
    [[nodiscard]] std::expected<std::string, SpeechEngineError> process(const AudioPCMBuffer& buffer) override;
    std::expected<std::string, SpeechEngineError> finish() override;
    void setPartialCallback(PartialCallback callback) override;
    bool modelFileChanged() const override;

private:
    void report(const std::string& text);

    const NemotronModelSource source_;
    const int rightContext_;
    const unsigned threads_;
    const Fetch fetch_;

    mutable std::mutex mutex_;  // serialises the calls
    std::unique_ptr<NemotronStream> stream_;
    std::optional<SpeechModelFile::LoadedFile> loaded_;
    std::size_t samples_ = 0;  // of the current utterance
    std::mutex callbackMutex_;
    PartialCallback callback_;
};

}  // namespace quorlane
