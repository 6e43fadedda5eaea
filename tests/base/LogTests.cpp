/*
 * Checks the logging front end: named category loggers, reading level names, masking typed
 * characters and reporting durations. The timing tests install a LogCapture first and then read
 * back what reached the "perf" category. One test also changes that logger's level, which is
 * shared state, and sets it back.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "base/Log.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace base_LogTests {

TEST(Log, CategoriesAreDistinctLoggersUnderOneSubsystem) {
    EXPECT_EQ(Log::voiceCommands().name(), "voice.commands");
    EXPECT_EQ(Log::app().name(), "app");
    EXPECT_NE(&Log::voiceCommands(), &Log::app());
    // Asking twice for the same name gives the same logger object, not an equal copy.
    EXPECT_EQ(&Log::category("stt.runtime"), &Log::category("stt.runtime"));
    EXPECT_EQ(Log::subsystem, "com.kezo.quorlane");
}

TEST(Log, LevelNamesAreReadInAnyCase) {
    using L = spdlog::level::level_enum;
    // Only the letter case is forgiven: a leading space, a number or an unknown word gives no
    // level.
    const std::pair<const char*, std::optional<L>> cases[] = {
        {"info", L::info},   {"INFO", L::info},    {"Debug", L::debug}, {"warn", L::warn},    {"WARNING", L::warn},
        {"error", L::err},   {"err", L::err},      {"trace", L::trace}, {"critical", L::critical},
        {"OFF", L::off},     {"", std::nullopt},   {"verbose", std::nullopt}, {" info", std::nullopt},
        {"3", std::nullopt},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(Log::levelNamed(text), level) << text;
}

// A typing note names the character it could not type; the log keeps the note, not the key.
TEST(Log, TypedCharactersNamedInANoteAreMasked) {
    // The whole run of hex digits becomes a single ellipsis, so four and five digits look alike in
    // the log. "U+" without a hex digit after it is left as it was.
    const std::pair<std::string, std::string> cases[] = {
        {"cannot type U+00E9: no key can type it", "cannot type U+\u2026: no key can type it"},
        {"cannot type U+1F600: the layout has no key for it", "cannot type U+\u2026: the layout has no key for it"},
        {"typing stopped after 3 of 9 characters", "typing stopped after 3 of 9 characters"},
        {"U+ alone and U+G stay", "U+ alone and U+G stay"},
        {"ends with U+41", "ends with U+\u2026"},
        {"", ""},
    };
    for (const auto& [note, logged] : cases) EXPECT_EQ(Log::withoutTypedCharacters(note), logged) << note;
}

TEST(Log, TimedReportsMillisecondsWithOneDecimalAndReturnsTheResult) {
    test::LogCapture capture;
    int result = Log::timed("featureHost.apply", [] { return 42; });
    EXPECT_EQ(result, 42);
    Log::reportTiming("x", std::chrono::nanoseconds(1'000'000));
    // 49,000 ns is 0.049 ms, which gives 0.0; 3,240,000 ns is 3.24 ms, which gives 3.2.
    Log::reportTiming("y", std::chrono::nanoseconds(49'000));
    Log::reportTiming("z", std::chrono::nanoseconds(3'240'000));
    auto lines = capture.messages("perf");
    ASSERT_EQ(lines.size(), 4u);
    // This line holds a really measured time, so only its form can be checked.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(featureHost\.apply: \d+\.\dms)"))) << lines[0];
    EXPECT_EQ(lines[1], "x: 1.0ms");
    EXPECT_EQ(lines[2], "y: 0.0ms");
    EXPECT_EQ(lines[3], "z: 3.2ms");
}

TEST(Log, TimedReturnsTheResultWhenTheLevelIsOff) {
    test::LogCapture capture;
    Log::perf().set_level(spdlog::level::off);
    std::string s = Log::timed("quiet", [] { return std::string("body"); });
    // The logger outlives this test, so leaving it off would silence "perf" for tests that run
    // later in the same process.
    Log::perf().set_level(spdlog::level::info);
    EXPECT_EQ(s, "body");
    EXPECT_TRUE(capture.messages("perf").empty());
    bool ran = false;
    // A callable that returns nothing must work too, and must still be run.
    Log::timed("void", [&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
using namespace base_LogTests;
}  // namespace quorlane
