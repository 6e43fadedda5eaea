/*
 * Puts one lease flag in front of a speech engine, so that transcriptions, preparations, unloads
 * and live previews exclude each other. An operation sets the flag under the mutex, calls the
 * engine with the mutex free, and ends through release(), which first carries out an unload asked
 * meanwhile. For engines with downloadable models it also holds a registry token, except when it
 * retires the engine for a deletion. A preparation is the one operation other callers can join,
 * sharing its future and its progress. A preview keeps the flag beyond the call that opened it,
 * until its session closes. Fetching files bypasses the flag and takes only a registry token.
 */
#include "dictation/ManagedTranscriber.hpp"

#include <condition_variable>
#include <exception>
#include <utility>

#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// A live preview holding its wrapper's engine. Chunks are never queued: one that arrives while
// the previous one is still being appended is dropped. Closing waits for that append, ends the
// engine's session and frees the engine; a second close joins the first.
class ManagedPreviewSession final : public LivePartialTranscriptionSession {
public:
    // The caller must already hold the engine's lease; from here on this object has the duty to
    // give it back, which close() does.
    ManagedPreviewSession(std::shared_ptr<LivePartialTranscriptionSession> session,
                          std::shared_ptr<ManagedTranscriber> resource)
        : session_(std::move(session)), resource_(std::move(resource)) {}

    // An abandoned preview must still free the engine, or it would stay busy for good.
    ~ManagedPreviewSession() override { close(false); }

    void append(const CapturedAudioChunk& chunk) override {
        {
            // The chunk is claimed under the lock but appended outside it, so close() can move the
            // state to closing while the engine is still working on a chunk.
            std::lock_guard lock(mutex_);
            if (state_ != State::open || appending_) return;
            appending_ = true;
        }
        // Clears the flag on every way out, also when the engine's append throws; a flag left set
        // would make close() wait forever.
        struct Done {
            ManagedPreviewSession& owner;
            ~Done() {
                std::lock_guard lock(owner.mutex_);
                owner.appending_ = false;
                owner.changed_.notify_all();
            }
        } done{*this};
        session_->append(chunk);
    }

    void finish() override { close(true); }
    void cancel() override { close(false); }

private:
    enum class State { open, closing, closed };

    void close(bool graceful) {
        {
            // Once the state is closing, append() drops every new chunk, so the second wait is for
            // at most the one append already running. Closing from inside that append would wait
            // for itself.
            std::unique_lock lock(mutex_);
            if (state_ != State::open) {
                changed_.wait(lock, [&] { return state_ == State::closed; });
                return;
            }
            state_ = State::closing;
            changed_.wait(lock, [&] { return !appending_; });
        }
        if (graceful) session_->finish();
        else session_->cancel();
        // The lease goes back only after the engine's session has ended, or another operation
        // could start on an engine with a preview still open.
        resource_->release();
        std::lock_guard lock(mutex_);
        state_ = State::closed;
        // Notified under the lock, so a thread that joined this close cannot return, and perhaps
        // drop the session, before the notification is done.
        changed_.notify_all();
    }

    const std::shared_ptr<LivePartialTranscriptionSession> session_;
    // Keeps the wrapper, and through it the engine, alive for as long as the preview exists.
    const std::shared_ptr<ManagedTranscriber> resource_;
    std::mutex mutex_;
    // Serves two kinds of waiters, the closer waiting for the append and later closers waiting for
    // closed, which is why it is signalled with notify_all.
    std::condition_variable changed_;
    bool appending_ = false;
    State state_ = State::open;
};

namespace {

// Keeps the live-partial capability of an engine visible through its wrapper.
class ManagedStreamingTranscriber final : public LivePartialTranscribing {
public:
    explicit ManagedStreamingTranscriber(std::shared_ptr<ManagedTranscriber> resource) : resource_(std::move(resource)) {}

    SpeechToTextBackend backend() const override { return resource_->backend(); }
    bool prepare(std::stop_token stop) override { return resource_->prepare(stop); }
    bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
        return resource_->prepare(onProgress, stop);
    }
    bool fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
        return resource_->fetchModel(onProgress, stop);
    }
    void unload() override { resource_->unload(); }
    SpeechEngineReadiness readiness() override { return resource_->readiness(); }
    std::expected<std::string, SpeechEngineError> transcribe(const CapturedAudio& audio, std::stop_token stop) override {
        return resource_->transcribe(audio, stop);
    }
    std::expected<SpeechTranscriptResult, SpeechEngineError> transcribeResult(const CapturedAudio& audio,
                                                                              std::stop_token stop) override {
        return resource_->transcribeResult(audio, stop);
    }
    std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                             std::stop_token stop) override {
        // Goes through the wrapper instead of the engine's own method, so that the preview takes
        // the lease and counts as an operation.
        return resource_->preview(std::move(onPartial), stop);
    }

private:
    const std::shared_ptr<ManagedTranscriber> resource_;
};

}  // namespace

std::shared_ptr<ManagedTranscriber> ManagedTranscriber::create(std::shared_ptr<Transcribing> engine,
                                                               std::shared_ptr<SpeechModelResourceRegistry> registry) {
    // The constructor is public for make_shared, but a Passkey can only be named in here. Every
    // wrapper is therefore owned by a shared_ptr, which shared_from_this() relies on.
    return std::make_shared<ManagedTranscriber>(Passkey{}, std::move(engine), std::move(registry));
}

std::shared_ptr<Transcribing> ManagedTranscriber::wrapping(std::shared_ptr<Transcribing> engine) {
    // Asked before the engine is moved away; afterwards the pointer is empty and the answer would
    // be false for every engine.
    const bool live = dynamic_cast<LivePartialTranscribing*>(engine.get()) != nullptr;
    auto managed = create(std::move(engine), SpeechModelResourceRegistry::shared());
    if (live) return std::make_shared<ManagedStreamingTranscriber>(std::move(managed));
    return managed;
}

std::optional<std::string_view> ManagedTranscriber::modelFamilyKey(SpeechToTextBackend backend) {
    return sttDiskKey(backend);
}

// The engine must not be null, as its backend is read here. That read works because engine_ is
// declared before backend_ and so is initialized first. A null registry stands for the shared one.
ManagedTranscriber::ManagedTranscriber(Passkey, std::shared_ptr<Transcribing> engine,
                                       std::shared_ptr<SpeechModelResourceRegistry> registry)
    : engine_(std::move(engine)),
      registry_(registry ? std::move(registry) : SpeechModelResourceRegistry::shared()),
      backend_(engine_->backend()) {}

// ---- Holding the engine ---------------------------------------------------------------------

bool ManagedTranscriber::acquire() {
    {
        // The flag is claimed before the registry is asked, because the registry must not be
        // called under the lock. Others see the engine as busy in between, and a refusal by the
        // registry takes the claim back.
        std::lock_guard lock(mutex_);
        if (leased_) return false;
        leased_ = true;
    }
    if (registerOperation()) return true;
    std::lock_guard lock(mutex_);
    leased_ = false;
    return false;
}

bool ManagedTranscriber::registerOperation() {
    // Called only by an operation that has already set leased_, so there is no earlier token to
    // overwrite. An engine without a family key succeeds without one.
    const auto key = modelFamilyKey(backend_);
    if (!key) return true;
    // The wrapper is handed over with the key so that a deletion can find it and call
    // retireForDeletion().
    const auto token = registry_->acquire(*key, shared_from_this());
    if (!token) return false;
    std::lock_guard lock(mutex_);
    operationToken_ = token;
    return true;
}

// Each pass picks one pending duty under the lock and carries it out unlocked, then looks again,
// since more may have been asked meanwhile. Take an unload asked during a transcription with a
// token: the first pass unloads, the second returns the token, the third finds nothing left,
// clears the flag and answers true.
template <class OnIdle>
bool ManagedTranscriber::release(OnIdle&& onIdle) {
    bool unloaded = false;
    for (;;) {
        std::optional<UUID> token;
        {
            std::lock_guard lock(mutex_);
            // Comes before the token, so the engine unloads while its lease still keeps a deletion
            // away from the files.
            if (unloadRequested_) {
                unloadRequested_ = false;
            } else if (operationToken_) {
                token = std::exchange(operationToken_, std::nullopt);
            } else {
                // The last look at unloadRequested_ and freeing the engine are one step, so an
                // unload asked in between cannot be lost.
                leased_ = false;
                // Runs with mutex_ held, and that mutex is not recursive: the callback may set
                // fields but must not call a method that locks.
                onIdle(unloaded);
                return unloaded;
            }
        }
        if (token) {
            registry_->release(*token);
        } else {
            engine_->unload();
            unloaded = true;
        }
    }
}

bool ManagedTranscriber::release() {
    return release([](bool) {});
}

// ---- Preparation ----------------------------------------------------------------------------

bool ManagedTranscriber::prepare(std::stop_token stop) {
    return prepare(ModelDownloadProgressReporter::discarding(), stop);
}

bool ManagedTranscriber::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    std::promise<bool> promise;
    UUID id;
    std::stop_token engineStop;
    std::optional<std::shared_future<bool>> joined;
    bool busy = false;
    {
        std::lock_guard lock(mutex_);
        if (preparation_) {
            // Joining adds only an observer and a copy of the future. The lease stays with the
            // caller that runs the preparation.
            progressObservers_.push_back(onProgress);
            joined = preparation_->result;
            id = preparation_->id;
        } else if (leased_) {
            busy = true;
        } else {
            leased_ = true;
            progressObservers_ = {onProgress};
            // Tells this run from later ones, so a progress report or a stop that arrives late is
            // recognised and dropped.
            id = UUID::random();
            preparation_ = Preparation{id, promise.get_future().share(), {}, 0};
            // The engine listens to the stop of the shared run, not to this caller's own, which
            // alone must not end the work for the others.
            engineStop = preparation_->stop.get_token();
        }
        // Both the running and the joining caller are counted here, before attend(), because a
        // stop already requested makes attend() count the caller out at once.
        if (!busy) ++preparation_->activeCallers;
    }
    if (busy) {
        // Said, so that the refusal is not read as a model that did not load.
        onProgress.reportFailure(std::string(busyReason));
        return false;
    }
    // A joined caller gets the shared answer even when it is cancelled meanwhile; its stop counts
    // towards stopping the shared run.
    if (joined) {
        // Has to stay in scope until the answer is there: destroying it unregisters the callback,
        // and a later stop would no longer count.
        const auto attending = attend(id, stop);
        return joined->get();
    }

    // This caller runs the shared preparation; the others wait for its answer.
    const auto attending = attend(id, stop);
    // Keeps the wrapper alive until the run has ended, even if its last outside owner lets go
    // meanwhile.
    const auto self = shared_from_this();
    bool ready = false;
    const auto finish = [&](bool engineReady) {
        return release([&](bool unloaded) {
            // Cleared in the same step that frees the engine. A caller that comes earlier joins
            // this run and one that comes later starts its own; none finds a free engine beside an
            // old preparation.
            preparation_.reset();
            progressObservers_.clear();
            // An unload asked while preparing wins: the model is gone again.
            prepared_ = engineReady && !unloaded;
            // Copied out under the lock, since another operation may change prepared_ as soon as
            // the engine is free.
            ready = prepared_;
        });
    };
    try {
        if (!registerOperation()) {
            finish(false);
        } else {
            // The engine may keep the reporter after the run. A strong pointer in it would close a
            // circle from wrapper to engine to reporter and back, and none of them would be
            // destroyed.
            const std::weak_ptr<ManagedTranscriber> weak = self;
            ModelDownloadProgressReporter forward{
                [weak, id](const ModelDownloadProgress& progress) {
                    if (auto owner = weak.lock()) owner->report(progress, id);
                },
                [weak, id](const std::string& reason) {
                    if (auto owner = weak.lock()) owner->reportFailure(reason, id);
                }};
            // The caller that runs the preparation sets its terms; one that joins takes them.
            forward.mayDownload = onProgress.mayDownload;
            finish(engine_->prepare(forward, engineStop));
        }
    } catch (...) {
        finish(false);
        // Joined callers get a plain false while this caller gets the exception. Without a value
        // their get() would throw a broken promise.
        promise.set_value(false);
        throw;
    }
    // Answered only after finish() has given the engine back, so a joined caller that goes
    // straight on to transcribe does not find this preparation still holding it.
    promise.set_value(ready);
    return ready;
}

bool ManagedTranscriber::fetchModel(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    const auto key = modelFamilyKey(backend_);
    // No resource is remembered: the engine is not loaded, so a deletion has nothing to retire.
    const auto token = key ? registry_->acquire(*key, nullptr) : std::nullopt;
    // A key without a token means the registry refused. No key at all means the engine needs no
    // lease, and the fetch goes ahead.
    if (key && !token) {
        onProgress.reportFailure("the model's files are being deleted — try again");
        return false;
    }
    // Returns the token on every way out, also when the engine's fetch throws.
    struct Lease {
        SpeechModelResourceRegistry& registry;
        std::optional<UUID> token;
        ~Lease() {
            if (token) registry.release(*token);
        }
    } lease{*registry_, token};
    return engine_->fetchModel(onProgress, std::move(stop));
}

std::optional<std::stop_callback<std::function<void()>>> ManagedTranscriber::attend(const UUID& id,
                                                                                     std::stop_token stop) {
    // A caller that can never stop keeps the run going: it is never counted out.
    if (!stop.stop_possible()) return std::nullopt;
    // If the stop was already requested, the callback runs inside this constructor and leave()
    // locks the mutex, so callers must not hold it. The callback uses a bare this, so the result
    // must not outlive the wrapper.
    return std::make_optional<std::stop_callback<std::function<void()>>>(
        std::move(stop), std::function<void()>([this, id] { leave(id); }));
}

void ManagedTranscriber::leave(const UUID& id) {
    std::stop_source last;
    {
        std::lock_guard lock(mutex_);
        if (!preparation_ || preparation_->id != id || preparation_->activeCallers == 0) return;
        // With two callers the first stop lowers the count from 2 to 1 and the run goes on; the
        // second lowers it to 0 and stops the engine.
        if (--preparation_->activeCallers > 0) return;
        // A copied stop_source shares its state with the original, so the request still reaches
        // the engine if the preparation is reset after the lock is dropped.
        last = preparation_->stop;
    }
    last.request_stop();  // outside the lock: the engine's stop callbacks run right here
}

void ManagedTranscriber::report(const ModelDownloadProgress& progress, const UUID& id) {
    std::vector<ModelDownloadProgressReporter> observers;
    {
        std::lock_guard lock(mutex_);
        if (!preparation_ || preparation_->id != id) return;  // a finished or superseded preparation
        // Copied so that the observers run unlocked and may call back into this wrapper. One of
        // them can therefore still hear a report just after the preparation has ended.
        observers = progressObservers_;
    }
    for (const auto& observer : observers) observer.report(progress);
}

void ManagedTranscriber::reportFailure(const std::string& reason, const UUID& id) {
    std::vector<ModelDownloadProgressReporter> observers;
    {
        std::lock_guard lock(mutex_);
        if (!preparation_ || preparation_->id != id) return;
        observers = progressObservers_;
    }
    for (const auto& observer : observers) observer.reportFailure(reason);
}

std::size_t ManagedTranscriber::preparationObserverCount() const {
    std::lock_guard lock(mutex_);
    // Callers that have asked to stop are still included, since leave() lowers activeCallers and
    // leaves the observers alone.
    return progressObservers_.size();
}

// ---- Operations -----------------------------------------------------------------------------

std::expected<SpeechTranscriptResult, SpeechEngineError> ManagedTranscriber::run(const CapturedAudio& audio,
                                                                               std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    // A refusal by the registry is answered as busy too, not only an engine held by another
    // operation.
    if (!acquire()) return std::unexpected(DecoderBusyError{});
    std::optional<std::expected<SpeechTranscriptResult, SpeechEngineError>> result;
    try {
        result = engine_->transcribeResult(audio, stop);
    } catch (...) {
        release();
        throw;
    }
    // A successful transcription proves the model loaded, unless an unload ran on release.
    release([&](bool unloaded) {
        // Only a success touches the record; a failed transcription says nothing about whether the
        // model is loaded.
        if (result->has_value()) prepared_ = !unloaded;
    });
    // The engine's own error goes out even when a stop was asked meanwhile. A finished transcript,
    // in contrast, is dropped for a cancellation.
    if (!result->has_value()) return std::move(*result);
    if (stop.stop_requested()) return std::unexpected(SpeechEngineCancelled{});
    return std::move(*result);
}

std::expected<SpeechTranscriptResult, SpeechEngineError> ManagedTranscriber::transcribeResult(const CapturedAudio& audio,
                                                                                            std::stop_token stop) {
    return run(audio, stop);
}

std::expected<std::string, SpeechEngineError> ManagedTranscriber::transcribe(const CapturedAudio& audio,
                                                                            std::stop_token stop) {
    auto result = run(audio, stop);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(result->rawText);
}

void ManagedTranscriber::unload() {
    {
        std::lock_guard lock(mutex_);
        // Readiness shows the model as gone at once, even if the engine is busy and the real
        // unload has to wait.
        prepared_ = false;
        if (leased_) {
            // Being a flag and not a count, it folds several requests made during one operation
            // into a single unload.
            unloadRequested_ = true;
            return;
        }
        leased_ = true;
    }
    if (!registerOperation()) {  // the model family is being deleted: its files are going anyway
        std::lock_guard lock(mutex_);
        leased_ = false;
        return;
    }
    engine_->unload();
    // Gives back the token and also serves an unload that was asked while this one ran.
    release();
}

SpeechEngineReadiness ManagedTranscriber::readiness() {
    // Asked before the lock is taken, as the engine is not called under it. Whatever it says about
    // being prepared is overwritten below.
    auto answer = engine_->readiness();
    std::lock_guard lock(mutex_);
    answer.prepared = prepared_;
    return answer;
}

std::shared_ptr<LivePartialTranscriptionSession> ManagedTranscriber::preview(
    LivePartialTranscribing::PartialHandler onPartial, std::stop_token stop) {
    if (stop.stop_requested()) return nullptr;
    // Checked before the engine is acquired, so an engine without live partials is turned down
    // with no lease to give back.
    auto* live = dynamic_cast<LivePartialTranscribing*>(engine_.get());
    if (!live) return nullptr;
    if (!acquire()) return nullptr;
    std::shared_ptr<LivePartialTranscriptionSession> session;
    try {
        session = live->makeLivePartialSession(std::move(onPartial), stop);
    } catch (...) {
        release();
        throw;
    }
    if (!session) {
        release();
        return nullptr;
    }
    // The lease is not released here: it passes to the session, whose close() ends it.
    return std::make_shared<ManagedPreviewSession>(std::move(session), shared_from_this());
}

bool ManagedTranscriber::retireForDeletion() {
    {
        // Takes no registry lease, unlike unload(), because the registry is the one asking, for a
        // family it is already deleting. A busy engine is refused instead of being marked for a
        // later unload, so the caller knows that nothing was unloaded.
        std::lock_guard lock(mutex_);
        if (leased_) return false;
        leased_ = true;
        prepared_ = false;
    }
    engine_->unload();
    release();
    return true;
}

}  // namespace quorlane
