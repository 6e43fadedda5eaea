#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Cancellation.hpp"
#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/CaptureDeliveryAccount.hpp"
#include "dictation/CaptureHeartbeat.hpp"
#include "platform/audio/CaptureOutputProtection.hpp"
#include "platform/audio/CaptureRouteObservation.hpp"
#include "platform/audio/MicrophoneCaptureDriver.hpp"

namespace quorlane {

// The process's one microphone recorder. It records one session at a time from a driver, keeps
// the session's mono samples at the device rate, feeds the level, meter and sample handlers from
// the audio thread, reports stalls and route changes once per session as `interrupted`, holds the
// output-volume protection around the session, and resamples the take to 16 kHz when it stops.
// It never restarts or switches a device by itself: recovering is the caller's decision.
class MicrophoneCaptureEngine final : public AudioCapturing,
                                      public std::enable_shared_from_this<MicrophoneCaptureEngine> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using DriverFactory = std::function<std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string>(
        const std::optional<std::string>& inputDeviceUID)>;
    // No protection object (and no error) when the capture needs none.
    using ProtectionFactory = std::function<std::expected<std::unique_ptr<CaptureOutputProtection>, std::string>(
        const std::optional<std::string>& inputDeviceUID)>;
    using Executor = std::function<void(std::function<void()>)>;

    struct Dependencies {
        DriverFactory makeDriver;
        ProtectionFactory makeOutputProtection;
        CaptureRouteObserverFactory observeRoute;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Scheduler> scheduler;
        // Runs heartbeat checks, route reports and log lines; a serial queue when empty.
        Executor healthQueue;
        // Whether the sound server is known to be gone and still is when tried now; waits a
        // moment at most, and only while it is known gone. Empty: never known.
        std::function<bool()> soundServerAbsent;
        // Waits off the caller's queue until the server answers for the microphone (see
        // AudioCapturing::awaitSoundServer). Empty: returns at once.
        std::function<void(const std::optional<std::string>&, std::stop_token)> awaitSoundServer;
    };

    static constexpr double firstBufferBudget = 5;    // seconds without a first buffer
    static constexpr double heartbeatBudget = 2;      // seconds without a buffer afterwards
    static constexpr double heartbeatInterval = 0.5;  // seconds
    static constexpr double routeSettleDelay = 0.3;   // seconds

    static std::shared_ptr<MicrophoneCaptureEngine> make(Dependencies dependencies);
    MicrophoneCaptureEngine(Passkey, Dependencies dependencies);
    ~MicrophoneCaptureEngine() override;

    bool start() override { return start(std::nullopt); }
    bool start(const std::optional<std::string>& inputDeviceUID) override;
    std::optional<CapturedAudio> stopAndFinalize() override;
    void cancel() override;
    std::optional<CaptureAudioFormat> lastFormat() const override;
    std::optional<CaptureStartFailure> lastStartFailure() const override;
    std::optional<CaptureStartFailure> lastInterruption() const override;
    double lastMissingSeconds() const override;
    bool soundServerAbsent() override;
    void awaitSoundServer(const std::optional<std::string>& inputDeviceUID, std::stop_token stop) override;
    void setLevelHandler(LevelHandler handler) override;
    void setMeterHandler(MeterHandler handler) override;
    void setSampleHandler(SampleHandler handler) override;
    void setOnFirstBuffer(FirstBufferHandler handler) override;
    void setHealthHandler(HealthHandler handler) override;
    bool isCapturing() const override;

    // The plain average of each frame's channels, scaled to -1...1 (16-bit by 1/32767); false for
    // a buffer of 0 or more than 65536 frames, 0 or more than 64 channels, or no samples.
    static bool monoSamples(const MicrophoneBuffer& buffer, std::vector<float>& out);

private:
    enum class Phase { idle, starting, capturing, stopping };
    using SessionID = std::uint64_t;

    struct SessionAudio {
        std::vector<float> samples;
        double sampleRate = 0;
    };

    void append(const MicrophoneBuffer& buffer, SessionID session);
    void armHeartbeat(SessionID session);
    void checkHeartbeat(SessionID session);
    void reportInterruption(SessionID session, std::optional<CaptureStartFailure> cause = std::nullopt);
    std::optional<SessionAudio> teardown(bool preservingAudio);
    std::optional<SessionAudio> finishSession(SessionID session, bool preservingAudio);
    void failStart(SessionID session, std::unique_ptr<MicrophoneCaptureDriver> driver,
                   const std::optional<std::string>& error);
    double uptime() const;
    bool isSession(SessionID session) const { return phase_ != Phase::idle && sessionID_ == session; }

    const Dependencies dependencies_;

    mutable std::mutex lock_;
    Phase phase_ = Phase::idle;
    SessionID sessionID_ = 0;
    SessionID lastSessionID_ = 0;
    std::unique_ptr<MicrophoneCaptureDriver> driver_;
    std::unique_ptr<CaptureOutputProtection> outputProtection_;
    std::unique_ptr<CaptureRouteObservation> routeObserver_;
    Cancellation healthTimer_;
    std::optional<CaptureHeartbeat> heartbeat_;
    CaptureDeliveryAccount delivery_;  // the session's audio against the time it ran
    double lastMissingSeconds_ = 0;
    bool interruptionReported_ = false;
    std::vector<float> samples_;  // the session's mono samples at `sampleRate_`
    double sampleRate_ = 16000;
    std::optional<CaptureAudioFormat> lastFormat_;
    std::optional<CaptureStartFailure> lastStartFailure_;
    std::optional<CaptureStartFailure> lastInterruption_;
    // Shared so the audio thread copies them without allocating.
    std::shared_ptr<const LevelHandler> levelHandler_;
    std::shared_ptr<const MeterHandler> meterHandler_;
    std::shared_ptr<const SampleHandler> sampleHandler_;
    std::shared_ptr<const FirstBufferHandler> onFirstBuffer_;
    std::shared_ptr<const HealthHandler> healthHandler_;
    bool firstBufferFired_ = false;
    std::uint64_t levelLogCounter_ = 0;
    float peakRMS_ = 0;
    float minRMS_ = 0;
    std::uint64_t rmsBufferCount_ = 0;
    std::optional<WallTime> captureStartedAt_;
    double captureStartedUptime_ = 0;

    // Written only by the audio thread of the running session.
    std::vector<float> mono_;
    CapturedAudioChunk chunk_;
};

}  // namespace quorlane
