#pragma once

#include <array>
#include <stop_token>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// What the sound server says about capture.
enum class MicrophoneAccess {
    authorized,              // the server answers and has a source that is not a monitor
    noCaptureSource,         // the server answers without a source to record from
    soundServerUnreachable,  // no PulseAudio (or PipeWire pulse) server answered in time
};

template <>
struct EnumNames<MicrophoneAccess> {
    static constexpr std::array<std::pair<MicrophoneAccess, std::string_view>, 3> entries{{
        {MicrophoneAccess::authorized, "authorized"},
        {MicrophoneAccess::noCaptureSource, "noCaptureSource"},
        {MicrophoneAccess::soundServerUnreachable, "soundServerUnreachable"},
    }};
};

// What a desktop facility said when asked. `unknown` is one that did not answer in time: a service
// that is slow or stopped has refused nothing.
enum class ProbeAnswer { yes, no, unknown };

template <>
struct EnumNames<ProbeAnswer> {
    static constexpr std::array<std::pair<ProbeAnswer, std::string_view>, 3> entries{{
        {ProbeAnswer::yes, "yes"},
        {ProbeAnswer::no, "no"},
        {ProbeAnswer::unknown, "unknown"},
    }};
};

// Whether a permission counts as granted on a probe's answer. Only a refusal takes it away: what
// the person can do without the silent service (dictation pastes through XTest) keeps working,
// and the service is asked again on the next read.
constexpr bool grantedOn(ProbeAnswer answer) { return answer != ProbeAnswer::no; }

// The desktop facilities behind the permissions, each asked afresh on every call and bounded by
// time-outs, so a 1.5 s poll can call them. Realised in platform/ (X11, AT-SPI, PulseAudio).
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;

    // The X display offers XInput2 and XTest (no when it does not), and the AT-SPI bus answers
    // with IsEnabled true (unknown while it does not answer).
    virtual ProbeAnswer accessibilityTrust() const = 0;
    // Switches toolkit accessibility on (org.a11y.Status IsEnabled); false when the bus refused.
    virtual bool enableToolkitAccessibility() = 0;
    virtual MicrophoneAccess microphoneAccess(std::stop_token stop) const = 0;
    // A capture of the X root window succeeds; never on Wayland.
    virtual bool screenCaptureAllowed() const = 0;
};

}  // namespace quorlane
