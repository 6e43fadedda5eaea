/*
 * Answers which desktop permissions are granted by asking the injected probes, and turns their
 * several answers into yes or no. current() takes one reading of each of the three permissions,
 * while request() reads, logs, tries to improve matters where it can and reads again. Only the
 * accessibility request changes a setting; the other two just repeat the probe.
 */
#include "appmodel/SystemPermissionChecker.hpp"

#include <utility>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// A server that does not answer says nothing about the microphone: only one that answers without
// a source to record from keeps dictation off.
bool grantsMicrophone(MicrophoneAccess access) { return access != MicrophoneAccess::noCaptureSource; }

}  // namespace

// The probes are used without a null check in every method, so the pointer must not be null.
SystemPermissionChecker::SystemPermissionChecker(std::shared_ptr<PermissionProbes> probes)
    : probes_(std::move(probes)) {}

PermissionStatus SystemPermissionChecker::current() const {
    PermissionSet granted;
    if (grantedOn(probes_->accessibilityTrust())) granted.insert(Permission::accessibility);
    if (grantsMicrophone(probes_->microphoneAccess({}))) granted.insert(Permission::microphone);
    if (probes_->screenCaptureAllowed()) granted.insert(Permission::screenRecording);
    return PermissionStatus(std::move(granted));
}

bool SystemPermissionChecker::soundServerMissing() const {
    // An unreachable server is reported here, although current() still counts the microphone as
    // granted in that case; the two answers are meant to be read together.
    return probes_->microphoneAccess({}) == MicrophoneAccess::soundServerUnreachable;
}

bool SystemPermissionChecker::requestAccessibility() {
    // A bus that keeps silent cannot be switched on either: asking it would only wait again.
    if (const auto trust = probes_->accessibilityTrust(); trust != ProbeAnswer::no) return grantedOn(trust);
    probes_->enableToolkitAccessibility();
    // The trust is read again because the switch itself returns nothing that is used here; a
    // setting that did not take effect therefore shows up as not granted.
    return grantedOn(probes_->accessibilityTrust());
}

bool SystemPermissionChecker::request(Permission permission, std::stop_token stop) {
    auto& log = Log::permissions();
    switch (permission) {
        case Permission::accessibility: {
            const auto trusted = probes_->accessibilityTrust();
            log.info("request(accessibility): trusted={} → switching AT-SPI accessibility on if untrusted",
                     enumName(trusted));
            // This reads the trust afresh, so the value logged above has no influence on the
            // result. The stop token is not consulted in this case.
            const bool result = requestAccessibility();
            log.info("request(accessibility): result={}", result);
            return result;
        }
        case Permission::screenRecording: {
            const bool preflight = probes_->screenCaptureAllowed();
            log.info("request(screenRecording): preflight={} → {}", preflight,
                     preflight ? "already granted" : "capturing the X11 root window again");
            if (preflight) return true;
            // A stop requested after the first probe skips the second one and counts as not
            // granted.
            const bool granted = !stop.stop_requested() && probes_->screenCaptureAllowed();
            log.info("request(screenRecording): result granted={}", granted);
            return granted;
        }
        case Permission::microphone: {
            const auto before = probes_->microphoneAccess(stop);
            log.info("request(microphone): preStatus={} → connecting to the PulseAudio server again",
                     enumName(before));
            // Unlike screen recording, a good first answer does not end the request: that reading
            // only feeds the log, and the second one decides. A stop in between gives false even
            // if the first reading would have granted access.
            const bool granted =
                !stop.stop_requested() && grantsMicrophone(probes_->microphoneAccess(stop));
            log.info("request(microphone): result granted={}", granted);
            return granted;
        }
    }
    // Each case above returns. A new Permission value needs its own case, since reaching this line
    // is undefined behaviour.
    std::unreachable();
}

}  // namespace quorlane
