// When the tray counts as missing and when as back: absences shorter than the grace (a panel
// starting after the application, or restarting) are no news.
#include <gtest/gtest.h>

#include "app/shell/TrayHostPresence.hpp"

namespace quorlane {
namespace app_unit_ShellTrayHostPresenceTests {

using namespace std::chrono_literals;
using Change = TrayHostPresence::Change;

TEST(TrayHostPresence, AnAbsenceCountsOnceAfterTheGraceAndAReturnEndsIt) {
    struct Look {
        std::chrono::milliseconds at;
        bool available;
        Change expected;
        bool missingAfter;
    };
    const std::vector<Look> looks{
        {0ms, false, Change::none, false},       // no tray yet at launch
        {1000ms, true, Change::none, false},     // the panel came up in time: nothing to say
        {2000ms, false, Change::none, false},    // the panel restarts
        {5000ms, false, Change::none, false},    // still within the grace
        {6000ms, false, Change::missing, true}, // the grace is over
        {7000ms, false, Change::none, true},    // said once only
        {9000ms, true, Change::appeared, false},
        {10000ms, true, Change::none, false},
        {11000ms, false, Change::none, false},   // a new absence starts its own grace
        {15000ms, false, Change::missing, true},
    };
    TrayHostPresence presence(4s);
    const auto start = std::chrono::steady_clock::time_point{};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.at.count());
        EXPECT_EQ(presence.observe(look.available, start + look.at), look.expected);
        EXPECT_EQ(presence.missing(), look.missingAfter);
    }
}

}  // namespace
using namespace app_unit_ShellTrayHostPresenceTests;
}  // namespace quorlane
