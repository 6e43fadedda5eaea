#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/CaptureStartFailure.hpp"
#include "platform/audio/AudioInputDevice.hpp"
#include "platform/pulse/PulseContext.hpp"

namespace quorlane {

// Sources and sinks of the sound server as the audio code needs them. Every call asks the server
// afresh, from any thread but the main-loop thread, and gives up after its time-out.
namespace PulseDevices {

inline constexpr std::string_view unavailableMessage = CaptureStartFailures::microphoneUnavailableMessage;

struct Endpoint {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;         // the UID
    std::string description;  // what the user sees
    bool isMonitor = false;   // a source that records a sink
    bool isBluetooth = false;
    std::optional<std::string> deviceToken;  // the physical device (Bluetooth address, card)
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    // Sinks only.
    pa_cvolume volume{};
    bool decibelVolume = false;
    std::uint32_t monitorSourceIndex = PA_INVALID_INDEX;
    std::string monitorSourceName;
};

struct ServerDefaults {
    std::string defaultSource;
    std::string defaultSink;
};

// Bluetooth by the device's bus or API properties.
bool isBluetooth(const pa_proplist* properties);
std::optional<std::string> deviceToken(const pa_proplist* properties, std::uint32_t card);
// Sorts the way people count: "USB Mic 2" before "USB Mic 10".
bool namesInOrder(std::string_view a, std::string_view b);

// How long a device look-up for a recording waits for the server. A busy machine can take longer
// than one query's time-out to list its sources; a slow answer is not a missing microphone, so a
// query that times out is asked again until `total` has passed.
struct Patience {
    std::chrono::milliseconds attempt = PulseContext::defaultTimeout;
    std::chrono::milliseconds total{10000};
};

std::optional<ServerDefaults> serverDefaults(std::chrono::milliseconds timeout = PulseContext::defaultTimeout);
std::optional<std::vector<Endpoint>> sources(std::chrono::milliseconds timeout = PulseContext::defaultTimeout);
std::optional<Endpoint> source(const std::string& name, std::chrono::milliseconds timeout = PulseContext::defaultTimeout);
std::optional<Endpoint> sink(const std::string& name, std::chrono::milliseconds timeout = PulseContext::defaultTimeout);

// The microphones: sources that are not monitors, sorted by name.
std::vector<AudioInputDevice> devices();
// The source a stored UID means now (exact name, not a monitor), or for none the default source.
// `unavailableMessage` only when a completed listing lacks it; the sound server's unreachable
// message when no listing completed within the patience.
[[nodiscard]] std::expected<Endpoint, std::string> resolve(const std::optional<std::string>& uid,
                                                           Patience patience = {});
bool isDefaultInputBluetooth();

}  // namespace PulseDevices

}  // namespace quorlane
