#pragma once

#include <chrono>
#include <memory>

#include "appmodel/PermissionProbes.hpp"
#include "appmodel/SystemPermissionChecker.hpp"

namespace quorlane {

// The permission probes of a Linux desktop: XInput2 and XTest on $DISPLAY plus the AT-SPI bus
// for accessibility, PulseAudio for the microphone, a root-window capture for the screen.
// Stateless; every call connects afresh, each wait bounded by the time-outs.
class DesktopPermissionProbes final : public PermissionProbes {
public:
    struct Timeouts {
        std::chrono::milliseconds dbus{500};
        std::chrono::milliseconds pulse{750};
    };

    DesktopPermissionProbes() = default;
    explicit DesktopPermissionProbes(Timeouts timeouts) : timeouts_(timeouts) {}

    bool accessibilityTrusted() const override;
    bool enableToolkitAccessibility() override;
    MicrophoneAccess microphoneAccess(std::stop_token stop) const override;
    bool screenCaptureAllowed() const override;

private:
    Timeouts timeouts_;
};

// The checker the application holds: SystemPermissionChecker over the desktop's probes.
SystemPermissionChecker makeSystemPermissionChecker();

}  // namespace quorlane
