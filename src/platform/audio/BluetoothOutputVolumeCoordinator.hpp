#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Scheduler.hpp"
#include "base/SerialQueue.hpp"
#include "platform/audio/BluetoothVolumeHardware.hpp"
#include "platform/audio/CaptureOutputProtection.hpp"

namespace quorlane {

// Holds a Bluetooth headset's output volume where it was while its microphone records (the user
// may lower it meanwhile, never raise it), and afterwards brings it back and confirms it stays
// there before letting go. One session at a time; all state lives on its own serial queue.
class BluetoothOutputVolumeCoordinator final : public std::enable_shared_from_this<BluetoothOutputVolumeCoordinator> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    enum class Event { checkpoint, live, stop, route, volume };
    enum class ProtectionError { unavailable, busy };
    using SessionID = std::uint64_t;

    static constexpr float tolerance = 0.001f;
    static constexpr double settleSeconds = 0.8;
    static constexpr double restorationCheckInterval = 0.1;
    static constexpr double restorationWindow = 5;

    static std::string_view description(ProtectionError error);

    // `now` answers seconds of uptime; both default to the system's.
    static std::shared_ptr<BluetoothOutputVolumeCoordinator> make(std::shared_ptr<BluetoothVolumeHardware> hardware,
                                                                  std::shared_ptr<Scheduler> scheduler = nullptr,
                                                                  std::function<double()> now = {});
    BluetoothOutputVolumeCoordinator(Passkey, std::shared_ptr<BluetoothVolumeHardware> hardware,
                                     std::shared_ptr<Scheduler> scheduler, std::function<double()> now);
    ~BluetoothOutputVolumeCoordinator();

    // Arms protection for a capture that starts now: a guard when it was armed, none when the
    // route needs none, an error text when it is needed but cannot be had. Waits for the queue.
    [[nodiscard]]
    std::expected<std::unique_ptr<CaptureOutputProtection>, std::string> begin(std::optional<bool> inputIsBluetooth);
    void event(Event event, SessionID id);
    // Waits for the queue.
    void willStop(SessionID id);
    // Waits until everything queued so far has run (for tests).
    void flush();

private:
    enum class Phase { starting, live, draining, stopping };
    struct Session {
        SessionID id = 0;
        ProtectedAudioOutput output;
        OutputAttenuation baseline;
        OutputAttenuation captureCeiling;
        Phase phase = Phase::starting;
        std::optional<float> lastApplied;
        double lastRouteChange = 0;
        bool stopScheduled = false;
        std::optional<double> restoredAt;
        std::optional<double> stoppedAt;
    };

    void handle(Event event, SessionID id);
    bool reconcile(SessionID id, Event event);
    void confirmRestoration(SessionID id, float target, std::optional<float> readback);
    void scheduleRestorationCheck(SessionID id);
    [[nodiscard]] std::expected<void, std::string> observe(const ProtectedAudioOutput& output, SessionID id);
    void finish();
    void after(double seconds, std::function<void(BluetoothOutputVolumeCoordinator&)> action);
    bool usable(const std::optional<OutputAttenuation>& level) const;

    const std::shared_ptr<BluetoothVolumeHardware> hardware_;
    const std::shared_ptr<Scheduler> scheduler_;
    const std::function<double()> now_;
    SerialQueue queue_;
    SessionID lastID_ = 0;
    std::optional<Session> session_;
    std::unique_ptr<OutputVolumeObservation> observation_;
};

// The protection object of one capture session: forwards the capture's signals to the
// coordinator and ends the capture phase when released.
class BluetoothOutputVolumeGuard final : public CaptureOutputProtection {
public:
    BluetoothOutputVolumeGuard(std::shared_ptr<BluetoothOutputVolumeCoordinator> owner,
                               BluetoothOutputVolumeCoordinator::SessionID id)
        : owner_(std::move(owner)), id_(id) {}
    ~BluetoothOutputVolumeGuard() override;

    void checkpoint() override;
    void live() override;
    void willStop() override;
    void stop() override;

private:
    const std::shared_ptr<BluetoothOutputVolumeCoordinator> owner_;
    const BluetoothOutputVolumeCoordinator::SessionID id_;
};

}  // namespace quorlane
