/*
 * Bounds, stores, labels and hashes the settings that decide when the Bluetooth start delay
 * applies. Reading from JSON starts at the defaults and overlays the stored fields without
 * bounding them, so thresholds from a settings file can be out of range until validated() is
 * applied. validated() and the meter's raw thresholds go through the same two bounding functions,
 * so both obey the same limits. The label and help functions are plain lookups with one case for
 * each enumerator.
 */
#include "dictation/BluetoothAudioDelayConfiguration.hpp"
#include "base/Clamp.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

// The local static is built once, on the first call, and that is thread-safe; the reference stays
// usable until the program's static objects are destroyed.
const BluetoothAudioDelayConfiguration& BluetoothAudioDelayConfiguration::defaultValue() {
    static const BluetoothAudioDelayConfiguration value{};
    return value;
}

// With limits of 0.05 and 2.0 seconds, 5 becomes 2.0, 0.01 becomes 0.05 and 0.35 stays as it is.
double BluetoothAudioDelayConfiguration::boundedActiveWindow(double seconds) {
    return clampedSetting(seconds, minimumMeteredActiveWindow, maximumMeteredActiveWindow);
}

double BluetoothAudioDelayConfiguration::boundedRMSFloor(double rms) {
    return clampedSetting(rms, minimumMeteredRMSFloor, maximumMeteredRMSFloor);
}

// Works on a copy and leaves both enumeration fields alone. isValid() compares this result with
// the original, so a value already in range must come back exactly unchanged or a good
// configuration would count as invalid.
BluetoothAudioDelayConfiguration BluetoothAudioDelayConfiguration::validated() const {
    BluetoothAudioDelayConfiguration out = *this;
    out.meteredActiveWindow = boundedActiveWindow(meteredActiveWindow);
    out.meteredRMSFloor = boundedRMSFloor(meteredRMSFloor);
    return out;
}

// The keys must stay identical to those fromJson reads, or saved settings no longer load back into
// their fields.
nlohmann::json BluetoothAudioDelayConfiguration::toJson() const {
    return nlohmann::json{
        {"routeMatch", jsonEnum(routeMatch)},
        {"activityDetection", jsonEnum(activityDetection)},
        {"meteredActiveWindow", jsonNumber(meteredActiveWindow)},
        {"meteredRMSFloor", jsonNumber(meteredRMSFloor)},
    };
}

std::expected<BluetoothAudioDelayConfiguration, JsonDecodeError> BluetoothAudioDelayConfiguration::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Starting from the defaults gives a field that the tolerant reads cannot interpret a sensible
    // value to keep.
    BluetoothAudioDelayConfiguration out = defaultValue();
    reader->tolerant("routeMatch", out.routeMatch);
    reader->tolerant("activityDetection", out.activityDetection);
    // A stored window of 10 seconds is still 10 here; only validated() brings it down to 2.0.
    reader->strict("meteredActiveWindow", out.meteredActiveWindow);
    reader->strict("meteredRMSFloor", out.meteredRMSFloor);
    // The reads above return nothing that is checked here, so a wrongly typed number surfaces as
    // an error only through this call.
    return reader->finish(out);
}

// The switch has no default case, so a new enumerator needs its own case here and in helpText;
// falling through to std::unreachable is undefined behaviour.
std::string_view displayName(BluetoothAudioDelayConfiguration::RouteMatch value) {
    using enum BluetoothAudioDelayConfiguration::RouteMatch;
    switch (value) {
        case anyBluetoothInputAndOutput: return "Any Bluetooth pair";
        case sameDeviceWhenIdentifiable: return "Same device if known";
        case sameDeviceRequired: return "Same device required";
    }
    std::unreachable();
}

std::string_view helpText(BluetoothAudioDelayConfiguration::RouteMatch value) {
    using enum BluetoothAudioDelayConfiguration::RouteMatch;
    switch (value) {
        case anyBluetoothInputAndOutput:
            return "Legacy behavior: protect when the default input and output are both Bluetooth, even if "
                   "PulseAudio/PipeWire cannot prove they are the same headset.";
        case sameDeviceWhenIdentifiable:
            return "Protect only when the Bluetooth input and output identity match; if PulseAudio/PipeWire hides "
                   "identity, fall back to the legacy Bluetooth-pair check.";
        case sameDeviceRequired:
            return "Protect only when PulseAudio/PipeWire exposes enough identity to match the input and output to "
                   "the same Bluetooth endpoint.";
    }
    std::unreachable();
}

std::string_view displayName(BluetoothAudioDelayConfiguration::ActivityDetection value) {
    using enum BluetoothAudioDelayConfiguration::ActivityDetection;
    switch (value) {
        case processStream: return "Process stream";
        case meteredAudio: return "Metered audio";
        case meteredAudioWithProcessFallback: return "Meter + fallback";
        case disabled: return "Off";
    }
    std::unreachable();
}

std::string_view helpText(BluetoothAudioDelayConfiguration::ActivityDetection value) {
    using enum BluetoothAudioDelayConfiguration::ActivityDetection;
    switch (value) {
        case processStream:
            return "Legacy low-latency PulseAudio/PipeWire signal: protect when a process has an active output "
                   "stream. Paused players can still look active.";
        case meteredAudio:
            return "Protect only when the optional system-audio meter has recently seen output energy above the RMS "
                   "floor.";
        case meteredAudioWithProcessFallback:
            return "Prefer the system-audio meter; if the meter is unavailable or has no samples yet, fall back to "
                   "the process-stream signal.";
        case disabled:
            return "Never add the extra Bluetooth playback-protection delay; only the normal hotkey debounce "
                   "remains.";
    }
    std::unreachable();
}

}  // namespace quorlane

// Covers the same four fields that operator== compares, so equal configurations get equal hashes.
// The enumerations enter by name, which makes the hash independent of their numeric order.
std::size_t std::hash<quorlane::BluetoothAudioDelayConfiguration>::operator()(
    const quorlane::BluetoothAudioDelayConfiguration& value) const noexcept {
    std::size_t seed = std::hash<std::string_view>{}(quorlane::enumName(value.routeMatch));
    quorlane::hashValue(seed, quorlane::enumName(value.activityDetection));
    quorlane::hashValue(seed, value.meteredActiveWindow);
    quorlane::hashValue(seed, value.meteredRMSFloor);
    return seed;
}
