#pragma once

#include <expected>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "dictation/AudioCaptureOwner.hpp"
#include "dictation/AudioCapturing.hpp"

namespace quorlane {

// Leases the one microphone recorder to one owner at a time. Each feature that records holds its
// own AudioCapturing from capture(owner:); starting it takes the lease, finishing or cancelling it
// gives the lease back, and a start while another lease is held is refused at once (never waits).
// An adapter installs its handlers on the recorder only while its lease is live, so one feature
// never receives another's audio, levels or health reports.
//
// Lock order: an adapter's own lock is never held while a coordinator lock is taken;
// recorderMutationLock_ may be held while lock_ is taken, never the reverse; lock_ guards only the
// lease state and is never held across a recorder call. Every recorder call that changes it (start,
// cancel, handler setters) happens under recorderMutationLock_; stopAndFinalize() runs outside both.
class ExclusiveAudioCaptureCoordinator : public std::enable_shared_from_this<ExclusiveAudioCaptureCoordinator> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Adapters refer back to the coordinator weakly, so it lives in a shared_ptr.
    static std::shared_ptr<ExclusiveAudioCaptureCoordinator> make(std::shared_ptr<AudioCapturing> recorder);
    ExclusiveAudioCaptureCoordinator(Passkey, std::shared_ptr<AudioCapturing> recorder);

    ExclusiveAudioCaptureCoordinator(const ExclusiveAudioCaptureCoordinator&) = delete;
    ExclusiveAudioCaptureCoordinator& operator=(const ExclusiveAudioCaptureCoordinator&) = delete;

    // A new adapter for the owner, with a lease id of its own and no handlers. Two adapters of one
    // owner compete for the lease like any other two.
    std::shared_ptr<AudioCapturing> capture(AudioCaptureOwner owner);

private:
    class Adapter;
    using LeaseID = std::uint64_t;

    struct HandlerBundle {
        AudioCapturing::LevelHandler level;
        AudioCapturing::MeterHandler meter;
        AudioCapturing::SampleHandler sample;
        AudioCapturing::FirstBufferHandler firstBuffer;
        AudioCapturing::HealthHandler health;
    };

    enum class Phase { starting, active, ending, idle };
    struct State {
        Phase phase = Phase::idle;
        LeaseID id = 0;
        AudioCaptureOwner owner = AudioCaptureOwner::dictation;
    };

    [[nodiscard]]
    std::expected<void, CaptureStartFailure> start(LeaseID id, AudioCaptureOwner owner, const HandlerBundle& handlers,
                                                   const std::optional<std::string>& inputDeviceUID);
    std::optional<CapturedAudio> finish(LeaseID id);
    void cancel(LeaseID id);
    void applyHandlers(LeaseID id, const HandlerBundle& handlers);
    bool isActive(LeaseID id);
    std::optional<CaptureAudioFormat> recorderLastFormat() const;
    std::optional<CaptureStartFailure> recorderLastInterruption() const;
    double recorderLastMissingSeconds() const;
    bool recorderSoundServerAbsent();
    void recorderAwaitSoundServer(const std::optional<std::string>& inputDeviceUID, std::stop_token stop);

    bool ownsMutableRecorder(LeaseID id);
    void install(const HandlerBundle& handlers);
    void clearHandlers();
    void completeRelease(LeaseID id);

    std::mutex lock_;
    std::recursive_mutex recorderMutationLock_;
    const std::shared_ptr<AudioCapturing> recorder_;
    State state_;
};

}  // namespace quorlane
