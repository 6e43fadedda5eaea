#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorlane {

// How hard the machine is being held back, for the support report: whether the power-saving
// profile is on (power-profiles-daemon on the system bus) and a thermal state from 0 (nominal)
// to 3 (critical) read from the kernel's thermal zones. Unknown where nothing answers (no
// daemon, no zones, as in many containers and virtual machines).
struct PowerState {
    std::optional<bool> lowPowerMode;
    std::optional<int> thermalState;

    // Asks the daemon (at most half a second) and reads /sys/class/thermal.
    static PowerState current();

    // The power-saving flag of a power-profiles-daemon profile name.
    static bool isLowPowerProfile(std::string_view profile);

    // The worst state over the zones under `root` (thermal_zone*/temp with trip_point_*_type and
    // _temp, in millidegrees): 3 at a critical trip, 2 at a hot or passive (throttling) trip, 1
    // within 5 degrees below the lowest of those, 0 otherwise. None without a readable zone.
    static std::optional<int> thermalStateOfZones(const std::filesystem::path& root);
};

}  // namespace quorlane
