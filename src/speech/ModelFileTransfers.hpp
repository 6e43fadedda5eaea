#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "dictation/SpeechEngineError.hpp"
#include "speech/SpeechRuntimeProgress.hpp"

namespace quorlane {

// One transfer per model file, whoever asks for it: a take's preparation, the Models pane's
// Download, a reprocessing. The first asker starts the transfer as work of its own on the pool;
// whoever asks while it runs joins it, sees its progress from where it stands (never from the
// start again) and gets its one outcome. An asker that stops (a take ended by Escape, a pane's
// Cancel) stops only its own wait: the transfer goes on while anyone still waits for it, and
// stops when the last asker has gone (who waits for that, so the transfer has let go of its
// partial file when its asker returns). A stop keeps the partial for the next transfer to resume;
// only the person's Cancel removes it, once the transfer has let go of it.
//
// A runtime keeps one for the files it fetches; every engine of that runtime shares it.
class ModelFileTransfers : public std::enable_shared_from_this<ModelFileTransfers> {
public:
    using Outcome = std::expected<void, SpeechEngineError>;
    using ProgressHandler = std::function<void(const SpeechRuntimeProgress&)>;
    // Whether the file must be fetched (judged while no transfer of it runs, so a file being put
    // in place is never judged half-written).
    using Judge = std::function<std::expected<bool, SpeechEngineError>()>;
    using Fetch = std::function<Outcome(const ProgressHandler&, std::stop_token)>;

    // The file at `file`, judged by `judge` and fetched by `fetch` unless a transfer of it runs
    // already, which is then joined. `onProgress` sees the transfer's reports (called on the
    // transfer's thread, never after this returns); `stop` ends this asker's wait with a
    // cancellation.
    [[nodiscard]] Outcome obtain(const std::filesystem::path& file, const Judge& judge, Fetch fetch,
                                 const ProgressHandler& onProgress, std::stop_token stop);

    // How many askers wait for the transfer of `file` now; 0 when none runs.
    int askers(const std::filesystem::path& file) const;

    // Seams for tests that force the order of two askers: `lastAskerLeaving` runs when the last
    // asker has let go of a transfer and before it stops it; `waitingForStoppingTransfer` when an
    // asker finds a transfer of its file being stopped and waits for it to end.
    struct TimingProbe {
        std::function<void(const std::filesystem::path&)> lastAskerLeaving;
        std::function<void(const std::filesystem::path&)> waitingForStoppingTransfer;
    };
    ModelFileTransfers() = default;
    explicit ModelFileTransfers(TimingProbe probe) : probe_(std::move(probe)) {}

    struct Transfer;

private:
    void forget(const std::string& key, const std::shared_ptr<Transfer>& transfer);

    const TimingProbe probe_;
    mutable std::mutex mutex_;  // transfers_; taken before a transfer's own
    std::map<std::string, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace quorlane
