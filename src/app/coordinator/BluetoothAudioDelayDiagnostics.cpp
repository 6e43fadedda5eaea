/*
 * Turns one captured set of delay settings, audio route and meter readings into short display
 * texts. Each text is computed on request from the stored fields alone, so rows taken from the
 * same value describe the same moment. Ages run up to createdAt rather than to the time of
 * display, so they stand still until a new value is built. The meter rows consult meterIsOff
 * before they look at any reading.
 */
#include "app/coordinator/BluetoothAudioDelayDiagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorlane {

namespace {

using DiagnosticsDetection = BluetoothAudioDelayConfiguration::ActivityDetection;

// In these two modes the meter rows read "Off", even if the snapshot still holds samples or an
// error.
bool meterIsOff(DiagnosticsDetection detection) {
    return detection == DiagnosticsDetection::processStream || detection == DiagnosticsDetection::disabled;
}

}  // namespace

const BluetoothAudioDelayDiagnostics& BluetoothAudioDelayDiagnostics::unavailable() {
    // Built on the first call and shared afterwards, so createdAt keeps the time of that call.
    // Equality compares createdAt too, and sharing one value keeps repeated calls equal to each
    // other.
    static const BluetoothAudioDelayDiagnostics value{BluetoothAudioDelayConfiguration{},
                                                      MicStartDelayPolicy::AudioState{},
                                                      SystemAudioActivitySnapshot::unavailable(),
                                                      std::chrono::system_clock::now()};
    return value;
}

std::string BluetoothAudioDelayDiagnostics::decisionText() const {
    return protectsNow() ? "Protected delay" : "Normal delay";
}

std::string BluetoothAudioDelayDiagnostics::routeText() const {
    using Identity = MicStartDelayPolicy::AudioState::BluetoothRouteIdentity;
    switch (audioState.bluetoothRouteIdentity()) {
    case Identity::inputNotBluetooth:
        return "Input is not Bluetooth";
    case Identity::outputNotBluetooth:
        return "Output is not Bluetooth";
    case Identity::identityUnavailable:
        return "Bluetooth pair, identity unknown";
    case Identity::sameEndpoint:
        return "Same Bluetooth endpoint";
    case Identity::differentEndpoints:
        return "Different Bluetooth endpoints";
    }
    // Reaching this is undefined behaviour, so a new route identity needs its own case above.
    std::unreachable();
}

std::string BluetoothAudioDelayDiagnostics::deviceText(const std::optional<std::string>& name,
                                                       const std::optional<std::string>& uid, bool isBluetooth) {
    std::string label = "Unknown";
    // An empty name counts as missing: name "" with uid "ab-1" on a Bluetooth device gives "ab-1
    // (Bluetooth)".
    if (name && !name->empty()) label = *name;
    else if (uid && !uid->empty()) label = *uid;
    return label + " (" + (isBluetooth ? "Bluetooth" : "not Bluetooth") + ")";
}

std::string BluetoothAudioDelayDiagnostics::inputText() const {
    return deviceText(audioState.defaultInputDeviceName, audioState.defaultInputDeviceUID,
                      audioState.defaultInputIsBluetooth);
}

std::string BluetoothAudioDelayDiagnostics::outputText() const {
    return deviceText(audioState.defaultOutputDeviceName, audioState.defaultOutputDeviceUID,
                      audioState.defaultOutputIsBluetooth);
}

std::string BluetoothAudioDelayDiagnostics::processStreamText() const {
    return audioState.outputAudioIsActive ? "Active" : "Inactive";
}

std::string BluetoothAudioDelayDiagnostics::meteredActivityText() const {
    // The checks run from the broadest state to the narrowest, so a meter nobody wants running
    // reads "Off" even when it carries an error.
    if (meterIsOff(configuration.activityDetection) || !meter.wantsRunning) return "Off";
    if (!meter.running) {
        if (meter.lastErrorDescription && !meter.lastErrorDescription->empty())
            return "Unavailable: " + *meter.lastErrorDescription;
        return "Starting";
    }
    if (!meter.lastSampleAt) return "Running, no samples";
    // Anything but true reads as "Silent". The word comes from the audio state and the RMS from
    // the meter, so they are two separate readings.
    const std::string word = audioState.meteredOutputAudioIsActive == true ? "Audible" : "Silent";
    if (!meter.lastRMS) return word;
    return fmt::format("{}, RMS {:.5f}", word, *meter.lastRMS);
}

std::string BluetoothAudioDelayDiagnostics::lastMeterSampleText() const {
    if (meterIsOff(configuration.activityDetection)) return "Off";
    if (!meter.lastSampleAt) return "No samples";
    return formatAge(secondsBetween(*meter.lastSampleAt, createdAt)) + " ago";
}

std::string BluetoothAudioDelayDiagnostics::lastAudibleMeterSampleText() const {
    if (meterIsOff(configuration.activityDetection)) return "Off";
    if (!meter.lastAudibleAt) return "None";
    return formatAge(secondsBetween(*meter.lastAudibleAt, createdAt)) + " ago";
}

std::string BluetoothAudioDelayDiagnostics::formatAge(double seconds) {
    // The negated comparison also sends NaN down this branch, where the isfinite check turns it
    // into "0 ms" before the integer cast.
    if (!(seconds >= 1)) {
        const double milliseconds = std::max(seconds, 0.0) * 1000;
        // Truncating keeps the text below a full second: 0.9996 s becomes 999.6 and prints "999
        // ms", where rounding would print "1000 ms".
        return fmt::format("{} ms", static_cast<long long>(std::trunc(std::isfinite(milliseconds) ? milliseconds : 0)));
    }
    return fmt::format("{:.1f} s", seconds);
}

}  // namespace quorlane
