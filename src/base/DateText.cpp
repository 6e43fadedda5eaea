/*
 * Parses fixed-layout internet timestamps by hand and formats times through ICU. Parsing reads
 * each field from its column, checks ranges and the calendar date, then removes the zone offset to
 * reach UTC. Both formatting functions feed one helper and differ in where the locale and time
 * zone come from. The helper answers an empty string when ICU reports an error while preparing the
 * pattern or formatter.
 */
#include "base/DateText.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/TextIcu.hpp"

namespace quorlane::DateText {

namespace {

// Reads `count` ASCII digits at `offset`; none when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t offset, std::size_t count) {
    if (offset + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The sign applies to hours and minutes together: "-05:30" is -(5 h + 30 min) = -19800 seconds.
std::optional<std::chrono::seconds> zoneOffset(std::string_view zone) {
    if (zone == "Z") return std::chrono::seconds(0);
    // Checking the length first keeps the fixed indexes below in bounds, for an empty zone too.
    if (zone.size() != 6 && zone.size() != 5) return std::nullopt;
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    const auto hours = digits(zone, 1, 2);
    // The colon, when present, moves the minutes one place to the right.
    const std::size_t minuteAt = zone.size() == 6 ? 4 : 3;
    if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
    const auto minutes = digits(zone, minuteAt, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const std::chrono::seconds offset = std::chrono::hours(*hours) + std::chrono::minutes(*minutes);
    return zone[0] == '-' ? -offset : offset;
}

std::string format(WallTime time, std::string_view skeleton, const icu::Locale& locale, icu::TimeZone* zone) {
    // Owns the zone from the start, so the early returns free it as well.
    std::unique_ptr<icu::TimeZone> ownedZone(zone);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const auto pattern = generator->getBestPattern(Text::detail::toUnicode(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    // The formatter takes over ownership here, hence the release.
    formatter.adoptTimeZone(ownedZone.release());
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    icu::UnicodeString out;
    // ICU dates count milliseconds since the Unix epoch, so finer parts of `time` are dropped.
    formatter.format(static_cast<UDate>(milliseconds.count()), out);
    return Text::detail::toUtf8(out);
}

}  // namespace

std::optional<WallTime> parseInternetDateTime(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss then the zone designator.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // The minimum of 20 characters covers the 19 of date and time plus one of zone, so this start
    // is within the text.
    const auto offset = zoneOffset(text.substr(19));
    if (!year || !month || !day || !hour || !minute || !second || !offset) return std::nullopt;
    // A leap second written as 60 is refused.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what two digits alone allow, such as month 13 or 2023-02-29.
    if (!date.ok()) return std::nullopt;
    const auto local = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                       std::chrono::seconds(*second);
    // Local time is UTC plus the offset, so the offset is subtracted: 14:07:09+01:00 becomes
    // 13:07:09 UTC.
    return WallTime(std::chrono::duration_cast<WallTime::duration>((local - *offset).time_since_epoch()));
}

std::string formatFromTemplate(WallTime time, std::string_view skeleton) {
    // createDefault() hands over a new zone object, which format() then owns.
    return format(time, skeleton, icu::Locale::getDefault(), icu::TimeZone::createDefault());
}

std::string formatFromTemplate(WallTime time, std::string_view skeleton, std::string_view locale,
                               std::string_view timeZone) {
    // The copy supplies the terminating null that a string_view need not have. ICU answers an
    // unknown zone id with a zone that behaves as GMT, not with an error.
    return format(time, skeleton, icu::Locale(std::string(locale).c_str()),
                  icu::TimeZone::createTimeZone(Text::detail::toUnicode(timeZone)));
}

}  // namespace quorlane::DateText
