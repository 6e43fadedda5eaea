/*
 * Answers permission questions by combining separate probes, and keeps two things between calls:
 * the last bus answer and one sound-server watcher. setOnMicrophoneChange and microphoneAccess
 * both go through presence(), so whichever runs first creates the watcher and the other reuses it.
 */
#include "platform/permissions/DesktopPermissionProbes.hpp"

#include <cstdlib>

#include "appmodel/DesktopSession.hpp"
#include "base/Log.hpp"
#include "platform/permissions/AccessibilityBus.hpp"
#include "platform/permissions/X11Probe.hpp"
#include "platform/pulse/PulseMicrophonePresence.hpp"

namespace quorlane {

namespace {

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

DesktopPermissionProbes::DesktopPermissionProbes() = default;

DesktopPermissionProbes::DesktopPermissionProbes(Timeouts timeouts) : timeouts_(timeouts) {}

// Defined here because destroying presence_ needs the complete PulseMicrophonePresence, which the
// header only declares.
DesktopPermissionProbes::~DesktopPermissionProbes() = default;

PulseMicrophonePresence& DesktopPermissionProbes::presence() const {
    std::lock_guard lock(presenceMutex_);
    // The returned reference outlives the lock, which works because presence_ is not replaced
    // until this object is destroyed.
    if (!presence_) presence_ = std::make_unique<PulseMicrophonePresence>();
    return *presence_;
}

void DesktopPermissionProbes::setOnMicrophoneChange(std::function<void()> onChange) {
    presence().setOnChange([onChange = std::move(onChange)](MicrophoneAccess) {
        if (onChange) onChange();
    });
}

ProbeAnswer DesktopPermissionProbes::accessibilityTrust() const {
    if (!X11Probe::inputExtensionsPresent()) return ProbeAnswer::no;
    const ProbeAnswer bus = AccessibilityBus::enabled(timeouts_.dbus);
    // The swap is atomic, so concurrent calls do not both report one change. The answers yes,
    // unknown, unknown, no log a warning at the second and the recovery at the fourth.
    const ProbeAnswer before = lastBusAnswer_.exchange(bus);
    if (bus == ProbeAnswer::unknown && before != ProbeAnswer::unknown)
        Log::permissions().warn("the accessibility bus does not answer; dictation pastes its text, and the bus is "
                                "asked again");
    else if (bus != ProbeAnswer::unknown && before == ProbeAnswer::unknown)
        Log::permissions().info("the accessibility bus answers again");
    return bus;
}

bool DesktopPermissionProbes::enableToolkitAccessibility() { return AccessibilityBus::enable(timeouts_.dbus); }

MicrophoneAccess DesktopPermissionProbes::microphoneAccess(std::stop_token) const {
    auto& watched = presence();
    if (const auto known = watched.current()) return *known;
    return watched.waitForAnswer(timeouts_.pulse).value_or(MicrophoneAccess::soundServerUnreachable);
}

bool DesktopPermissionProbes::screenCaptureAllowed() const {
    // On Wayland the X root window does not show native windows, so a capture that succeeds there
    // would prove nothing.
    if (isWaylandSession(environment("XDG_SESSION_TYPE"), environment("WAYLAND_DISPLAY"))) return false;
    return X11Probe::rootWindowCaptures();
}

SystemPermissionChecker makeSystemPermissionChecker() {
    return SystemPermissionChecker(std::make_shared<DesktopPermissionProbes>());
}

}  // namespace quorlane
