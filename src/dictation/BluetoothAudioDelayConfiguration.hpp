#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// When the extra microphone start delay that protects Bluetooth playback applies. Opening a
// headset's microphone can interrupt what the same headset plays, so the delay is added only
// when the route matches and output audio is judged active.
struct BluetoothAudioDelayConfiguration {
    // Which input/output pairs count as one Bluetooth route.
    enum class RouteMatch {
        anyBluetoothInputAndOutput,
        sameDeviceWhenIdentifiable,
        sameDeviceRequired,
    };

    // How active output audio is detected.
    enum class ActivityDetection {
        processStream,
        meteredAudio,
        meteredAudioWithProcessFallback,
        disabled,
    };

    RouteMatch routeMatch = RouteMatch::anyBluetoothInputAndOutput;
    ActivityDetection activityDetection = ActivityDetection::processStream;
    // Seconds a positive output-meter sample counts as active.
    double meteredActiveWindow = 0.35;
    // RMS level (0 to 1) above which metered system audio counts as active.
    double meteredRMSFloor = 0.0005;

    static constexpr double minimumMeteredActiveWindow = 0.05;
    static constexpr double maximumMeteredActiveWindow = 2.0;
    static constexpr double minimumMeteredRMSFloor = 0.000001;
    static constexpr double maximumMeteredRMSFloor = 0.5;

    static const BluetoothAudioDelayConfiguration& defaultValue();

    // Bounds the two metered thresholds; not-a-number becomes the lower bound.
    BluetoothAudioDelayConfiguration validated() const;
    bool isValid() const { return validated() == *this; }
    // The bounds validated() applies, for the meter that is handed raw thresholds.
    static double boundedActiveWindow(double seconds);
    static double boundedRMSFloor(double rms);

    nlohmann::json toJson() const;
    // Unknown or wrongly typed enumeration values fall back to their default; a wrongly typed
    // number fails the record. Does not validate.
    [[nodiscard]]
    static std::expected<BluetoothAudioDelayConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const BluetoothAudioDelayConfiguration&) const = default;
};

std::string_view displayName(BluetoothAudioDelayConfiguration::RouteMatch value);
std::string_view helpText(BluetoothAudioDelayConfiguration::RouteMatch value);
std::string_view displayName(BluetoothAudioDelayConfiguration::ActivityDetection value);
std::string_view helpText(BluetoothAudioDelayConfiguration::ActivityDetection value);
// Whether the system-audio meter must run for this detection.
constexpr bool usesMeter(BluetoothAudioDelayConfiguration::ActivityDetection value) {
    using enum BluetoothAudioDelayConfiguration::ActivityDetection;
    return value == meteredAudio || value == meteredAudioWithProcessFallback;
}

template <>
struct EnumNames<BluetoothAudioDelayConfiguration::RouteMatch> {
    using E = BluetoothAudioDelayConfiguration::RouteMatch;
    static constexpr std::array entries{
        std::pair{E::anyBluetoothInputAndOutput, std::string_view("anyBluetoothInputAndOutput")},
        std::pair{E::sameDeviceWhenIdentifiable, std::string_view("sameDeviceWhenIdentifiable")},
        std::pair{E::sameDeviceRequired, std::string_view("sameDeviceRequired")},
    };
};

template <>
struct EnumNames<BluetoothAudioDelayConfiguration::ActivityDetection> {
    using E = BluetoothAudioDelayConfiguration::ActivityDetection;
    static constexpr std::array entries{
        std::pair{E::processStream, std::string_view("processStream")},
        std::pair{E::meteredAudio, std::string_view("meteredAudio")},
        std::pair{E::meteredAudioWithProcessFallback, std::string_view("meteredAudioWithProcessFallback")},
        std::pair{E::disabled, std::string_view("disabled")},
    };
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::BluetoothAudioDelayConfiguration> {
    std::size_t operator()(const quorlane::BluetoothAudioDelayConfiguration& value) const noexcept;
};
