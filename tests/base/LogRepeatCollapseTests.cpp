/*
 * Checks that repeated log messages are held back within a time window and later summed up in one
 * line. Tests pass in the time of each offer, and the verdict says whether to write the line and
 * which summaries go before it. The helper below turns a run of offers into the resulting log, so
 * order is checked as well as content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LogRepeatCollapse.hpp"

namespace quorlane {
namespace base_LogRepeatCollapseTests {

using namespace std::chrono_literals;
using CollapseClock = LogRepeatCollapse::Clock;

// What reaches the log, in order, for a sequence of (category, message, seconds since start).
std::vector<std::string> written(LogRepeatCollapse& collapse, const std::vector<std::tuple<std::string, std::string, int>>& lines) {
    const auto start = CollapseClock::time_point{} + 1h;
    std::vector<std::string> out;
    for (const auto& [category, message, at] : lines) {
        const auto verdict = collapse.offer(category, spdlog::level::info, message, start + std::chrono::seconds(at));
        // Summaries stand for earlier lines, so they go out ahead of the line that was just
        // offered.
        for (const auto& summary : verdict.before) out.push_back(summary.category + ": " + summary.message);
        if (verdict.write) out.push_back(category + ": " + message);
    }
    return out;
}

TEST(LogRepeatCollapse, RepeatsWithinAWindowAreCountedAndSummarisedOnce) {
    LogRepeatCollapse collapse({.window = 10s, .passedPerWindow = 2, .trackedMessages = 16});
    std::vector<std::tuple<std::string, std::string, int>> lines;
    // Seconds 0 to 4 all fall in the first window. Of 1000 offers, 2 pass and 998 are held back,
    // the count in the summary.
    for (int i = 0; i < 1000; ++i) lines.emplace_back("audio", "connection lost", i % 5);
    lines.emplace_back("app", "other", 5);       // another message passes meanwhile
    lines.emplace_back("audio", "connection lost", 11);  // the window is over: summary, then a new window
    EXPECT_EQ(written(collapse, lines),
              (std::vector<std::string>{"audio: connection lost", "audio: connection lost", "app: other",
                                        "audio: connection lost [repeated 998 more times within 10 s]",
                                        "audio: connection lost"}));
}

TEST(LogRepeatCollapse, CategoryAndLevelKeepMessagesApart) {
    LogRepeatCollapse collapse({.window = 10s, .passedPerWindow = 1, .trackedMessages = 16});
    EXPECT_TRUE(collapse.offer("a", spdlog::level::info, "same", CollapseClock::now()).write);
    EXPECT_TRUE(collapse.offer("b", spdlog::level::info, "same", CollapseClock::now()).write);
    EXPECT_TRUE(collapse.offer("a", spdlog::level::warn, "same", CollapseClock::now()).write);
    // Only this offer matches an earlier one in category, level and text, so only it is held back.
    EXPECT_FALSE(collapse.offer("a", spdlog::level::info, "same", CollapseClock::now()).write);
}

TEST(LogRepeatCollapse, ManyDistinctMessagesEndTheOldestWindowsEarly) {
    LogRepeatCollapse collapse({.window = 10s, .passedPerWindow = 1, .trackedMessages = 2});
    // With room for two messages, x is pushed out early. Its summary appears ahead of w, not z; y
    // and z had no held-back repeats and get none.
    const auto lines = written(collapse, {{"c", "x", 0}, {"c", "x", 0}, {"c", "y", 0}, {"c", "z", 0}, {"c", "w", 0}});
    EXPECT_EQ(lines, (std::vector<std::string>{"c: x", "c: y", "c: z", "c: x [repeated 1 more time within 10 s]", "c: w"}));
}

}  // namespace base_LogRepeatCollapseTests
using namespace base_LogRepeatCollapseTests;
}  // namespace quorlane
