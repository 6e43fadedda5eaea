// The thermal state read from a kernel-style thermal tree, and the power-saving profile.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop/PowerState.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace platform_PowerStateTests {

struct Zone {
    std::string temperature;  // as the file holds it; empty: no file
    std::vector<std::pair<std::string, long>> trips;
};

std::optional<int> stateOf(const std::vector<Zone>& zones) {
    test::TempDir root;
    std::filesystem::create_directories(root / "cooling_device0");  // not a zone
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const auto folder = root / ("thermal_zone" + std::to_string(i));
        std::filesystem::create_directories(folder);
        if (!zones[i].temperature.empty()) std::ofstream(folder / "temp") << zones[i].temperature << "\n";
        for (std::size_t t = 0; t < zones[i].trips.size(); ++t) {
            const std::string prefix = "trip_point_" + std::to_string(t);
            std::ofstream(folder / (prefix + "_type")) << zones[i].trips[t].first << "\n";
            std::ofstream(folder / (prefix + "_temp")) << zones[i].trips[t].second << "\n";
        }
    }
    return PowerState::thermalStateOfZones(root.path());
}

TEST(PowerState, TheWorstZoneDecidesTheThermalState) {
    const std::vector<std::pair<std::string, long>> laptop{{"active", 50000}, {"passive", 90000}, {"critical", 105000}};
    const struct {
        std::vector<Zone> zones;
        std::optional<int> expected;
    } cases[] = {
        {{}, std::nullopt},                                   // no thermal zones at all
        {{{"", laptop}}, std::nullopt},                        // a zone that cannot be read
        {{{"garbage", laptop}}, std::nullopt},
        {{{"45000", {}}}, 0},                                  // no trips: nothing to judge by
        {{{"60000", laptop}}, 0},                              // past a fan stage only
        {{{"86000", laptop}}, 1},                              // close to throttling
        {{{"90000", laptop}}, 2},                              // throttling
        {{{"106000", laptop}}, 3},
        {{{"40000", laptop}, {"99000", {{"hot", 95000}}}}, 2}, // the hotter zone counts
        {{{"50000", {{"critical", 0}}}}, 0},                   // a disabled trip
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(stateOf(cases[i].zones), cases[i].expected) << i;
}

TEST(PowerState, OnlyThePowerSaverProfileIsLowPower) {
    EXPECT_TRUE(PowerState::isLowPowerProfile("power-saver"));
    EXPECT_FALSE(PowerState::isLowPowerProfile("balanced"));
    EXPECT_FALSE(PowerState::isLowPowerProfile("performance"));
}

}  // namespace
using namespace platform_PowerStateTests;
}  // namespace quorlane
