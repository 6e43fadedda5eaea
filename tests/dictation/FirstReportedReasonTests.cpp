#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dictation/FirstReportedReason.hpp"

namespace quorlane {
namespace dictation_FirstReportedReasonTests {

TEST(FirstReportedReason, KeepsTheFirstReasonAndFallsBackWhenNoneWasTold) {
    FirstReportedReason reason("the model did not load");
    EXPECT_EQ(reason.text(), "the model did not load");
    EXPECT_EQ(reason.known(), std::nullopt);

    // An empty report tells nothing, so the next one still counts as the first.
    reason.note("");
    reason.note("the file was damaged and removed");
    reason.note("timed out");
    EXPECT_EQ(reason.text(), "the file was damaged and removed");
    EXPECT_EQ(reason.known(), std::optional<std::string>("the file was damaged and removed"));
}

}  // namespace dictation_FirstReportedReasonTests
}  // namespace quorlane
