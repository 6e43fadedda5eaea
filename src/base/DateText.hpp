#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.hpp"

namespace quorlane {

// Dates as text, through ICU (kept out of this header).
namespace DateText {

// An internet date-time: "2024-03-05T14:07:09Z" or with an offset ("+01:00", "+0100"); no
// fractional seconds. None for anything else, a missing zone designator included.
std::optional<WallTime> parseInternetDateTime(std::string_view text);

// `time` in the pattern that the locale derives from a skeleton such as "yMMMdjmmssz" (ICU's
// DateTimePatternGenerator), in the user's locale and time zone.
std::string formatFromTemplate(WallTime time, std::string_view skeleton);
// The same in a given locale ("en_US", "de") and time-zone id ("UTC", "Europe/Berlin").
std::string formatFromTemplate(WallTime time, std::string_view skeleton, std::string_view locale,
                               std::string_view timeZone);

}  // namespace DateText

}  // namespace quorlane
