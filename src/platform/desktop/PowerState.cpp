/*
 * Takes a fresh reading of the power profile over the system bus and of the thermal zones from
 * sysfs text files. The two sources are independent, and a failure in one leaves just its own
 * field empty, so that unknown stays distinct from "not saving power" and from state 0.
 */
#include "platform/desktop/PowerState.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quorlane {

namespace {

// Reads the first line only. It must start with the number; anything after the digits is ignored,
// and a value too large for the type gives none.
std::optional<long long> readNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

std::string readWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// One zone's state; none when its temperature cannot be read.
std::optional<int> zoneState(const std::filesystem::path& zone) {
    const auto temperature = readNumber(zone / "temp");
    if (!temperature) return std::nullopt;
    std::optional<long long> lowest;
    int state = 0;
    // Trips are numbered from 0 without gaps, so the first one lacking a type ends the loop; 64 is
    // merely an upper bound.
    for (int trip = 0; trip < 64; ++trip) {
        const std::string prefix = "trip_point_" + std::to_string(trip);
        const std::string type = readWord(zone / (prefix + "_type"));
        if (type.empty()) break;
        const auto at = readNumber(zone / (prefix + "_temp"));
        // Other kinds of trip, such as "active", say nothing about throttling, and a trip without
        // a positive temperature is passed over. Neither may lower the threshold for state 1.
        if (!at || *at <= 0 || (type != "critical" && type != "hot" && type != "passive")) continue;
        lowest = std::min(lowest.value_or(*at), *at);
        if (*temperature >= *at) state = std::max(state, type == "critical" ? 3 : 2);
    }
    constexpr long long fairMargin = 5000;  // millidegrees
    // With a passive trip at 95000 and a critical one at 105000, a reading of 91000 gives 1 (95000
    // - 5000 = 90000 is reached), 96000 gives 2 and 105000 gives 3.
    if (state == 0 && lowest && *temperature >= *lowest - fairMargin) state = 1;
    return state;
}

std::optional<std::string> activeProfile() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    // In microseconds and per method call; it has to be set before the property is read below.
    sd_bus_set_method_call_timeout(bus, 500'000);
    // The daemon's newer name first, then the name older releases (Debian 12's) use.
    constexpr std::array<std::array<const char*, 3>, 2> services{{
        {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
         "org.freedesktop.UPower.PowerProfiles"},
        {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
    }};
    std::optional<std::string> profile;
    for (const auto& [name, path, interface] : services) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* value = nullptr;
        const int result = sd_bus_get_property_string(bus, name, path, interface, "ActiveProfile", &error, &value);
        sd_bus_error_free(&error);
        if (result >= 0 && value != nullptr) {
            // The library allocates the string and leaves it to the caller, so it is copied before
            // being freed.
            profile = value;
            std::free(value);
            break;
        }
    }
    sd_bus_flush_close_unref(bus);
    return profile;
}

}  // namespace

bool PowerState::isLowPowerProfile(std::string_view profile) { return profile == "power-saver"; }

std::optional<int> PowerState::thermalStateOfZones(const std::filesystem::path& root) {
    std::error_code ec;
    std::optional<int> worst;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (!entry.path().filename().string().starts_with("thermal_zone")) continue;
        // The first readable zone sets the result even at state 0, which keeps "all cool" apart
        // from "no zone". A missing root gives an empty iteration, hence none.
        if (const auto state = zoneState(entry.path())) worst = std::max(worst.value_or(0), *state);
    }
    return worst;
}

PowerState PowerState::current() {
    PowerState state;
    if (const auto profile = activeProfile()) state.lowPowerMode = isLowPowerProfile(*profile);
    state.thermalState = thermalStateOfZones("/sys/class/thermal");
    return state;
}

}  // namespace quorlane
