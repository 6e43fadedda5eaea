#pragma once

#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "dictation/BluetoothAudioDelayConfiguration.hpp"

namespace quorlane {

// What the system-audio meter knows at one moment; copied under the meter's lock.
struct SystemAudioActivitySnapshot {
    bool wantsRunning = false;  // the meter has been asked to run
    bool running = false;       // its audio stream runs
    std::optional<WallTime> lastSampleAt;
    std::optional<WallTime> lastAudibleAt;  // last sample above the floor
    std::optional<double> lastRMS;
    double rmsFloor = BluetoothAudioDelayConfiguration{}.meteredRMSFloor;
    double activeWindow = BluetoothAudioDelayConfiguration{}.meteredActiveWindow;  // seconds
    std::optional<std::string> lastErrorDescription;

    // The snapshot used when there is no meter.
    static SystemAudioActivitySnapshot unavailable() { return {}; }

    bool operator==(const SystemAudioActivitySnapshot&) const = default;
};

// The meter of the default output's monitor source, which tells whether audio is playing.
// Thread-safe.
class SystemAudioActivityMetering {
public:
    virtual ~SystemAudioActivityMetering() = default;
    // Runs the meter only for the metered activity detections, retires it otherwise.
    virtual void apply(const BluetoothAudioDelayConfiguration& configuration) = 0;
    // None when the meter is not running or has no recent sample.
    virtual std::optional<bool> isOutputRecentlyAudible(WallTime at) const = 0;
    // Never waits for the audio stream.
    virtual SystemAudioActivitySnapshot snapshot() const = 0;
};

}  // namespace quorlane
