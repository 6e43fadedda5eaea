/*
 * Checks both directions of DateText: strict parsing of internet date-times into a moment, and
 * formatting a moment from an ICU template for a locale and time zone. Expected moments are built
 * from calendar values in UTC, independent of the parser.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/DateText.hpp"

namespace quorlane {
namespace base_DateTextTests {

using namespace std::chrono;

// The sum is in seconds since the epoch, in UTC; the cast converts it to WallTime's own tick.
WallTime at(sys_days day, seconds time) { return WallTime(duration_cast<WallTime::duration>((day + time).time_since_epoch())); }

TEST(DateText, ParsesInternetDateTimes) {
    // All four spellings below name this moment: 15:07:09 at +01:00 goes back one hour, and
    // 09:37:09 at -04:30 goes forward four and a half.
    const auto expected = at(2024y / March / 5, hours(14) + minutes(7) + seconds(9));
    EXPECT_EQ(DateText::parseInternetDateTime("2024-03-05T14:07:09Z"), expected);
    EXPECT_EQ(DateText::parseInternetDateTime("2024-03-05T15:07:09+01:00"), expected);
    EXPECT_EQ(DateText::parseInternetDateTime("2024-03-05T15:07:09+0100"), expected);
    EXPECT_EQ(DateText::parseInternetDateTime("2024-03-05T09:37:09-04:30"), expected);
    EXPECT_EQ(DateText::parseInternetDateTime("2024-02-29T00:00:00Z"), at(2024y / February / 29, seconds(0)));
}

TEST(DateText, RejectsEverythingElse) {
    // Among the rejected forms are a missing zone, fractional seconds, lower-case letters, 29
    // February in a common year, hour 24, a one-digit offset hour, trailing text and full-width
    // digits.
    for (const char* text : {"2024-03-05T14:07:09", "2024-03-05 14:07:09Z", "2024-03-05T14:07Z", "2024-03-05T14:07:09.5Z",
                             "2024-03-05t14:07:09z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                             "2024-03-05T24:00:00Z", "2024-03-05T14:60:00Z", "2024-03-05T14:07:09+1:00",
                             "2024-03-05T14:07:09+01:00junk", "２０24-03-05T14:07:09Z", "", "yesterday"})
        EXPECT_EQ(DateText::parseInternetDateTime(text), std::nullopt) << text;
}

TEST(DateText, FormatsFromATemplateInTheGivenLocaleAndZone) {
    const auto time = at(2024y / March / 5, hours(14) + minutes(7) + seconds(9));
    // ICU 72 puts a narrow no-break space before the day period.
    EXPECT_EQ(DateText::formatFromTemplate(time, "yMMMdjmmssz", "en_US", "UTC"), "Mar 5, 2024, 2:07:09\u202fPM UTC");
    // Berlin is one hour ahead of UTC in early March, hence 15:07:09. The template's j takes the
    // locale's own hour style: 12-hour with PM above, 24-hour here.
    EXPECT_EQ(DateText::formatFromTemplate(time, "yMMMdjmmssz", "de_DE", "Europe/Berlin"),
              "5. März 2024, 15:07:09 MEZ");
    EXPECT_FALSE(DateText::formatFromTemplate(time, "yMMMdjmmssz").empty());
}

}  // namespace
using namespace base_DateTextTests;
}  // namespace quorlane
