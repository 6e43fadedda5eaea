#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "appmodel/PermissionProbes.hpp"
#include "appmodel/SystemPermissionChecker.hpp"

namespace quorlane {

class PulseMicrophonePresence;

// The permission probes of a Linux desktop: XInput2 and XTest on $DISPLAY plus the AT-SPI bus
// for accessibility, PulseAudio for the microphone, a root-window capture for the screen.
// The X and D-Bus probes connect afresh on every call, each wait bounded by the time-outs. The
// microphone is what the process's sound-server connection last saw: read without waiting
// (only the very first answer is waited for, at most the pulse time-out), and kept current as
// the server comes, goes and changes its sources.
class DesktopPermissionProbes final : public PermissionProbes {
public:
    struct Timeouts {
        std::chrono::milliseconds dbus{500};
        std::chrono::milliseconds pulse{750};
    };

    DesktopPermissionProbes();
    explicit DesktopPermissionProbes(Timeouts timeouts);
    ~DesktopPermissionProbes() override;
    DesktopPermissionProbes(const DesktopPermissionProbes&) = delete;
    DesktopPermissionProbes& operator=(const DesktopPermissionProbes&) = delete;

    // Called on the sound thread when the microphone's availability changes (the server came or
    // went, a microphone was plugged in or out); starts watching at once.
    void setOnMicrophoneChange(std::function<void()> onChange);

    ProbeAnswer accessibilityTrust() const override;
    bool enableToolkitAccessibility() override;
    MicrophoneAccess microphoneAccess(std::stop_token stop) const override;
    bool screenCaptureAllowed() const override;

private:
    PulseMicrophonePresence& presence() const;

    Timeouts timeouts_;
    // The bus's last answer, so that a silence and its end are each said once.
    mutable std::atomic<ProbeAnswer> lastBusAnswer_{ProbeAnswer::yes};
    mutable std::mutex presenceMutex_;
    mutable std::unique_ptr<PulseMicrophonePresence> presence_;
};

// The checker the application holds: SystemPermissionChecker over the desktop's probes.
SystemPermissionChecker makeSystemPermissionChecker();

}  // namespace quorlane
