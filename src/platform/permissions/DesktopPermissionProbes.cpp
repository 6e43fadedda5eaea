#include "platform/permissions/DesktopPermissionProbes.hpp"

#include <cstdlib>

#include "appmodel/DesktopSession.hpp"
#include "platform/permissions/AccessibilityBus.hpp"
#include "platform/permissions/PulseProbe.hpp"
#include "platform/permissions/X11Probe.hpp"

namespace quorlane {

namespace {

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool DesktopPermissionProbes::accessibilityTrusted() const {
    return X11Probe::inputExtensionsPresent() && AccessibilityBus::enabled(timeouts_.dbus);
}

bool DesktopPermissionProbes::enableToolkitAccessibility() { return AccessibilityBus::enable(timeouts_.dbus); }

MicrophoneAccess DesktopPermissionProbes::microphoneAccess(std::stop_token stop) const {
    return PulseProbe::microphoneAccess(timeouts_.pulse, stop);
}

bool DesktopPermissionProbes::screenCaptureAllowed() const {
    if (isWaylandSession(environment("XDG_SESSION_TYPE"), environment("WAYLAND_DISPLAY"))) return false;
    return X11Probe::rootWindowCaptures();
}

SystemPermissionChecker makeSystemPermissionChecker() {
    return SystemPermissionChecker(std::make_shared<DesktopPermissionProbes>());
}

}  // namespace quorlane
