/*
 * Shares one recorder among several owners by granting a lease to one of them at a time. Each
 * owner holds an Adapter with its own lease id; a start moves the lease from idle through starting
 * to active, and a finish or cancel moves it through ending back to idle. lock_ guards the lease
 * state and is held only briefly, while recorderMutationLock_ puts handler changes, starts and
 * cancels of the recorder in order. Where both are held, recorderMutationLock_ is taken first; the
 * reverse order could deadlock.
 */
#include "dictation/ExclusiveAudioCaptureCoordinator.hpp"

#include <atomic>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// The first id is 1 and each adapter draws its own, keeping it for all its takes, so a call from
// one adapter cannot act on the lease of another.
std::uint64_t nextLeaseID() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

void logBusy(AudioCaptureOwner owner) {
    Log::audio().info("microphone lease busy; rejected owner={}", enumName(owner));
}

void logReleased(AudioCaptureOwner owner) {
    Log::audio().info("microphone lease released owner={}", enumName(owner));
}

}  // namespace

// One owner's view of the recorder. Its handlers stay here between takes and reach the recorder
// only while its lease is live.
class ExclusiveAudioCaptureCoordinator::Adapter final : public AudioCapturing {
public:
    // The weak pointer keeps the adapter from prolonging the coordinator's life. Each call locks
    // it for its own duration; once the coordinator is gone, calls answer as if nothing were
    // recording.
    Adapter(std::weak_ptr<ExclusiveAudioCaptureCoordinator> coordinator, AudioCaptureOwner owner)
        : coordinator_(std::move(coordinator)), owner_(owner), id_(nextLeaseID()) {}

    // An owner that goes away in the middle of a take gives the microphone back and its audio is
    // discarded; without a live lease this does nothing.
    ~Adapter() override {
        if (auto c = coordinator_.lock()) c->cancel(id_);
    }

    bool start() override { return start(std::nullopt); }

    bool start(const std::optional<std::string>& inputDeviceUID) override {
        const HandlerBundle copy = handlersCopy();
        auto c = coordinator_.lock();
        if (!c) return false;
        const auto started = c->start(id_, owner_, copy, inputDeviceUID);
        // Taken only after the start has returned, so lastStartFailure() does not wait for a slow
        // start. A successful start clears an earlier failure.
        std::lock_guard guard(failureLock_);
        lastStartFailure_ = started ? std::nullopt : std::optional(started.error());
        return started.has_value();
    }

    std::optional<CaptureStartFailure> lastStartFailure() const override {
        std::lock_guard guard(failureLock_);
        return lastStartFailure_;
    }

    std::optional<CapturedAudio> stopAndFinalize() override {
        auto c = coordinator_.lock();
        if (!c) return std::nullopt;
        return c->finish(id_);
    }

    void cancel() override {
        if (auto c = coordinator_.lock()) c->cancel(id_);
    }

    // Passed on whether or not this adapter holds the lease, so the answer describes the shared
    // recorder and not necessarily this owner's take.
    std::optional<CaptureAudioFormat> lastFormat() const override {
        auto c = coordinator_.lock();
        if (!c) return std::nullopt;
        return c->recorderLastFormat();
    }

    std::optional<CaptureStartFailure> lastInterruption() const override {
        auto c = coordinator_.lock();
        return c ? c->recorderLastInterruption() : std::nullopt;
    }

    double lastMissingSeconds() const override {
        auto c = coordinator_.lock();
        return c ? c->recorderLastMissingSeconds() : 0;
    }

    bool soundServerAbsent() override {
        auto c = coordinator_.lock();
        return c && c->recorderSoundServerAbsent();
    }

    void awaitSoundServer(const std::optional<std::string>& inputDeviceUID, std::stop_token stop) override {
        if (auto c = coordinator_.lock()) c->recorderAwaitSoundServer(inputDeviceUID, std::move(stop));
    }

    void setLevelHandler(LevelHandler handler) override {
        change([&](HandlerBundle& b) { b.level = std::move(handler); });
    }
    void setMeterHandler(MeterHandler handler) override {
        change([&](HandlerBundle& b) { b.meter = std::move(handler); });
    }
    void setSampleHandler(SampleHandler handler) override {
        change([&](HandlerBundle& b) { b.sample = std::move(handler); });
    }
    void setOnFirstBuffer(FirstBufferHandler handler) override {
        change([&](HandlerBundle& b) { b.firstBuffer = std::move(handler); });
    }
    void setHealthHandler(HealthHandler handler) override {
        change([&](HandlerBundle& b) { b.health = std::move(handler); });
    }

    bool isCapturing() const override {
        auto c = coordinator_.lock();
        return c && c->isActive(id_);
    }

private:
    HandlerBundle handlersCopy() {
        std::lock_guard guard(lock_);
        return handlers_;
    }

    // Edits the stored bundle under the adapter's lock and sends a copy after releasing it,
    // because applyHandlers() may wait for a running start. The whole bundle goes out since
    // install() replaces all five handlers.
    template <class Edit>
    void change(Edit&& edit) {
        HandlerBundle copy;
        {
            std::lock_guard guard(lock_);
            edit(handlers_);
            copy = handlers_;
        }
        if (auto c = coordinator_.lock()) c->applyHandlers(id_, copy);
    }

    std::mutex lock_;
    const std::weak_ptr<ExclusiveAudioCaptureCoordinator> coordinator_;
    const AudioCaptureOwner owner_;
    const LeaseID id_;
    mutable std::mutex failureLock_;
    std::optional<CaptureStartFailure> lastStartFailure_;
    HandlerBundle handlers_;
};

std::shared_ptr<ExclusiveAudioCaptureCoordinator> ExclusiveAudioCaptureCoordinator::make(
    std::shared_ptr<AudioCapturing> recorder) {
    return std::make_shared<ExclusiveAudioCaptureCoordinator>(Passkey{}, std::move(recorder));
}

ExclusiveAudioCaptureCoordinator::ExclusiveAudioCaptureCoordinator(Passkey, std::shared_ptr<AudioCapturing> recorder)
    : recorder_(std::move(recorder)) {}

// Creating an adapter takes no lease; the owner competes for the microphone only when it starts.
std::shared_ptr<AudioCapturing> ExclusiveAudioCaptureCoordinator::capture(AudioCaptureOwner owner) {
    return std::make_shared<Adapter>(weak_from_this(), owner);
}

// A lease that is ending no longer counts, even with the same id. The answer can be outdated as
// soon as the lock is released, which is why callers ask again after installing handlers.
bool ExclusiveAudioCaptureCoordinator::ownsMutableRecorder(LeaseID id) {
    std::lock_guard guard(lock_);
    return (state_.phase == Phase::starting || state_.phase == Phase::active) && state_.id == id;
}

// The caller holds recorderMutationLock_, here and in clearHandlers(), so two owners' handlers
// never mix on the recorder.
void ExclusiveAudioCaptureCoordinator::install(const HandlerBundle& handlers) {
    recorder_->setLevelHandler(handlers.level);
    recorder_->setMeterHandler(handlers.meter);
    recorder_->setSampleHandler(handlers.sample);
    recorder_->setOnFirstBuffer(handlers.firstBuffer);
    recorder_->setHealthHandler(handlers.health);
}

void ExclusiveAudioCaptureCoordinator::clearHandlers() {
    recorder_->setLevelHandler(nullptr);
    recorder_->setMeterHandler(nullptr);
    recorder_->setSampleHandler(nullptr);
    recorder_->setOnFirstBuffer(nullptr);
    recorder_->setHealthHandler(nullptr);
}

void ExclusiveAudioCaptureCoordinator::completeRelease(LeaseID id) {
    std::lock_guard guard(lock_);
    // The id check keeps a late release from freeing a lease that belongs to someone else.
    if (state_.phase != Phase::idle && state_.id == id) state_ = State{};
}

std::expected<void, CaptureStartFailure> ExclusiveAudioCaptureCoordinator::start(
    LeaseID id, AudioCaptureOwner owner, const HandlerBundle& handlers, const std::optional<std::string>& inputDeviceUID) {
    {
        std::unique_lock guard(lock_);
        if (state_.phase != Phase::idle) {
            guard.unlock();
            logBusy(owner);
            return std::unexpected(CaptureStartFailure::busy);
        }
        // Reserving the lease before waiting for the recorder lets a second start be refused as
        // busy at once instead of queuing behind this one.
        state_ = State{Phase::starting, id, owner};
    }

    std::unique_lock mutation(recorderMutationLock_);
    // A cancel from another thread may land at any point of the start; each check below makes sure
    // a cancelled lease never leaves its handlers on the recorder.
    auto giveUp = [&](CaptureStartFailure failure) -> std::expected<void, CaptureStartFailure> {
        // Both steps run under recorderMutationLock_: the next owner can reserve the lease once it
        // is idle, but installs its handlers only after this cleanup is over.
        clearHandlers();
        completeRelease(id);
        return std::unexpected(failure);
    };
    // A lease cancelled meanwhile: someone else decides about the microphone now.
    if (!ownsMutableRecorder(id)) return giveUp(CaptureStartFailure::busy);
    // The handlers go on before the recorder starts, so they are in place for the first buffer.
    install(handlers);
    if (!ownsMutableRecorder(id)) return giveUp(CaptureStartFailure::busy);

    // lock_ is free during this call, so a cancel can mark the lease as ending without waiting for
    // the device.
    const bool started = recorder_->start(inputDeviceUID);

    bool stillOurs = false;
    {
        std::lock_guard guard(lock_);
        // Decides between this start and a concurrent cancel, as both change the phase under
        // lock_. A cancel that came earlier has already set ending and left the cleanup to this
        // call; one that comes later finds the lease active and stops the recorder itself.
        if (state_.phase == Phase::starting && state_.id == id) {
            stillOurs = true;
            state_.phase = started ? Phase::active : Phase::ending;
        }
    }
    if (stillOurs && started) {
        mutation.unlock();
        Log::audio().info("microphone lease acquired owner={}", enumName(owner));
        return {};
    }
    // The cancel returned without touching the recorder, so a microphone that opened for a lease
    // given up meanwhile has to be closed here.
    if (!stillOurs && started) recorder_->cancel();
    // A start that worked but lost its lease reports busy; one that did not work reports the
    // recorder's reason, or failed when it names none.
    return giveUp(started ? CaptureStartFailure::busy
                          : recorder_->lastStartFailure().value_or(CaptureStartFailure::failed));
}

std::optional<CapturedAudio> ExclusiveAudioCaptureCoordinator::finish(LeaseID id) {
    AudioCaptureOwner owner = AudioCaptureOwner::dictation;
    {
        std::lock_guard guard(lock_);
        if (state_.phase != Phase::active || state_.id != id) return std::nullopt;
        // Claims the end of the take: a second finish or a cancel now finds the lease no longer
        // active and returns. The owner is copied because the release resets the state.
        state_.phase = Phase::ending;
        owner = state_.owner;
    }
    // Runs without recorderMutationLock_; the ending phase keeps others away, since new starts are
    // refused as busy and handler changes no longer find a lease to act on.
    auto clip = recorder_->stopAndFinalize();
    {
        std::lock_guard mutation(recorderMutationLock_);
        clearHandlers();
        completeRelease(id);
    }
    logReleased(owner);
    return clip;
}

void ExclusiveAudioCaptureCoordinator::cancel(LeaseID id) {
    AudioCaptureOwner owner = AudioCaptureOwner::dictation;
    {
        std::lock_guard guard(lock_);
        if (state_.id != id) return;
        if (state_.phase == Phase::starting) {
            // The start in progress notices and cleans up after itself.
            state_.phase = Phase::ending;
            return;
        }
        if (state_.phase != Phase::active) return;
        state_.phase = Phase::ending;
        owner = state_.owner;
    }
    {
        std::lock_guard mutation(recorderMutationLock_);
        // The recorder stops before its handlers are removed, and the lease is freed last, so
        // nobody can reserve the microphone while it still runs for this take.
        recorder_->cancel();
        clearHandlers();
        completeRelease(id);
    }
    logReleased(owner);
}

void ExclusiveAudioCaptureCoordinator::applyHandlers(LeaseID id, const HandlerBundle& handlers) {
    // A start holds this lock until it is decided, so handlers changed during one are applied
    // after it, if the lease is then still live.
    std::lock_guard mutation(recorderMutationLock_);
    if (!ownsMutableRecorder(id)) return;  // kept by the adapter for its next start
    install(handlers);
    // The lease may end while the handlers go on. They are taken off again here at once, because
    // the ending call has to wait for this lock before it can clear them.
    if (!ownsMutableRecorder(id)) clearHandlers();
}

bool ExclusiveAudioCaptureCoordinator::isActive(LeaseID id) {
    std::lock_guard guard(lock_);
    // A lease that is still starting does not count, so isCapturing() turns true only after the
    // recorder has started.
    return state_.phase == Phase::active && state_.id == id;
}

std::optional<CaptureAudioFormat> ExclusiveAudioCaptureCoordinator::recorderLastFormat() const {
    return recorder_->lastFormat();
}

std::optional<CaptureStartFailure> ExclusiveAudioCaptureCoordinator::recorderLastInterruption() const {
    return recorder_->lastInterruption();
}

double ExclusiveAudioCaptureCoordinator::recorderLastMissingSeconds() const { return recorder_->lastMissingSeconds(); }

bool ExclusiveAudioCaptureCoordinator::recorderSoundServerAbsent() { return recorder_->soundServerAbsent(); }

// The wait holds neither lock, so leases can be taken and ended while it lasts.
void ExclusiveAudioCaptureCoordinator::recorderAwaitSoundServer(const std::optional<std::string>& inputDeviceUID,
                                                                 std::stop_token stop) {
    recorder_->awaitSoundServer(inputDeviceUID, std::move(stop));
}

}  // namespace quorlane
