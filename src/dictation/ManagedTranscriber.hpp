#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/UUID.hpp"
#include "dictation/LivePartialTranscribing.hpp"
#include "dictation/SpeechModelResourceRegistry.hpp"
#include "dictation/Transcribing.hpp"

namespace quorlane {

// Wraps one engine and gives every engine the same discipline:
// - one preparation at a time, shared by every caller that asks while it runs, its progress fanned
//   out to all of them and stale progress dropped;
// - one operation at a time on the engine; a transcription asked while the engine is busy fails
//   at once with DecoderBusyError instead of queueing;
// - for the downloadable engines, a lease in the resource registry for every operation, so that
//   deleting a model never pulls files from under a running engine;
// - an unload asked while the engine is busy is carried out when the busy operation ends;
// - its own record of whether the engine is prepared, which it puts into the engine's readiness.
//
// State is guarded by one mutex that is never held while the engine, the registry or a reporter
// is called. Every operation claims the engine (sets `leased_`) inside the critical section in
// which it found the engine free, so no two operations ever both see it idle. Owned through
// shared_ptr: work that outlives its caller (a timed-out transcription) keeps it alive.
class ManagedTranscriber final : public Transcribing, public std::enable_shared_from_this<ManagedTranscriber> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The reason a preparation refused while another operation (a transcription past its time
    // limit, say) still holds the engine: no fault of the model.
    static constexpr std::string_view busyReason = "the engine is still finishing an earlier transcription";

    static std::shared_ptr<ManagedTranscriber> create(std::shared_ptr<Transcribing> engine,
                                                      std::shared_ptr<SpeechModelResourceRegistry> registry);
    // Wraps an engine with the process-wide registry. An engine with live partials comes back as a
    // value that still offers them; any other engine as the wrapper itself.
    static std::shared_ptr<Transcribing> wrapping(std::shared_ptr<Transcribing> engine);

    // The registry key of a backend's models, its folder in the models folder (sttDiskKey), so a
    // deletion of those files and the engines' leases meet under one key; none for the engines
    // without downloadable models, which take no lease.
    static std::optional<std::string_view> modelFamilyKey(SpeechToTextBackend backend);

    ManagedTranscriber(Passkey, std::shared_ptr<Transcribing> engine, std::shared_ptr<SpeechModelResourceRegistry> registry);
    ManagedTranscriber(const ManagedTranscriber&) = delete;
    ManagedTranscriber& operator=(const ManagedTranscriber&) = delete;

    SpeechToTextBackend backend() const override { return backend_; }
    // Runs the engine's preparation once for every caller that asks while it runs; answers false
    // at once while another operation holds the engine. The shared preparation is stopped once
    // every caller waiting on it has asked to stop (a caller that cannot stop keeps it running).
    bool prepare(std::stop_token stop) override;
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    // The engine's files only, under a lease of its family so that no deletion pulls them away
    // while they arrive; the engine itself stays free for takes and is not loaded.
    bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
    // Unloads now when idle; while busy, when the operation ends.
    void unload() override;
    // The engine's answer with `prepared` from this wrapper. Never waits for the engine's work.
    SpeechEngineReadiness readiness() override;
    [[nodiscard]]
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
    [[nodiscard]]
    std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                              std::stop_token stop) override;

    // A live preview that holds the engine until it is finished or cancelled; none when the
    // engine is busy, has no live partials, or opens no session.
    std::shared_ptr<LivePartialTranscriptionSession> preview(LivePartialTranscribing::PartialHandler onPartial,
                                                             std::stop_token stop);

    // Unloads the engine for the deletion of its model family; false (nothing done) while an
    // operation holds it. Called by the registry.
    bool retireForDeletion();

    // Callers waiting on the running preparation (diagnostics, tests).
    std::size_t preparationObserverCount() const;

private:
    friend class ManagedPreviewSession;

    struct Preparation {
        UUID id;
        std::shared_future<bool> result;
        std::stop_source stop;
        std::size_t activeCallers = 0;  // callers not yet stopped
    };

    // Counts the caller in for the preparation `id` and counts it out when `stop` fires.
    std::optional<std::stop_callback<std::function<void()>>> attend(const UUID& id, std::stop_token stop);
    void leave(const UUID& id);

    bool acquire();
    bool registerOperation();
    // Ends the current operation, performing any unload asked meanwhile; answers whether one ran.
    // `onIdle` runs inside the critical section that frees the engine.
    template <class OnIdle>
    bool release(OnIdle&& onIdle);
    bool release();
    void report(const ModelDownloadProgress& progress, const UUID& id);
    void reportFailure(const std::string& reason, const UUID& id);
    [[nodiscard]]
    std::expected<SpeechTranscriptResult, SpeechEngineError> run(const CapturedAudio& audio, std::stop_token stop);

    const std::shared_ptr<Transcribing> engine_;
    const std::shared_ptr<SpeechModelResourceRegistry> registry_;
    const SpeechToTextBackend backend_;

    mutable std::mutex mutex_;
    std::optional<UUID> operationToken_;
    bool leased_ = false;
    bool unloadRequested_ = false;
    bool prepared_ = false;
    std::optional<Preparation> preparation_;
    std::vector<ModelDownloadProgressReporter> progressObservers_;
};

}  // namespace quorlane
