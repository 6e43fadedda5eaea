#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorlane {

// Keeps a fault that repeats from filling the log: the same message of the same category and
// level passes `passedPerWindow` times within a window; the rest are counted and summarised in
// one line once the window is over (told with the next line logged afterwards).
class LogRepeatCollapse {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::chrono::milliseconds window{10000};
        std::size_t passedPerWindow = 3;
        std::size_t trackedMessages = 256;  // beyond this the oldest window ends early
    };

    struct Summary {
        std::string category;
        spdlog::level::level_enum level = spdlog::level::info;
        std::string message;  // the summary line itself
    };

    struct Verdict {
        bool write = true;
        std::vector<Summary> before;  // summaries of ended windows, to be written first
    };

    LogRepeatCollapse() = default;
    explicit LogRepeatCollapse(Settings settings) : settings_(settings) {}

    Verdict offer(std::string_view category, spdlog::level::level_enum level, std::string_view message,
                  Clock::time_point now);

    static std::string summaryText(std::string_view message, std::uint64_t repeats, std::chrono::milliseconds window);

private:
    using Key = std::tuple<std::string, int, std::string>;
    struct Window {
        Clock::time_point started;
        std::size_t seen = 0;
        std::uint64_t held = 0;
    };

    void end(const Key& key, std::vector<Summary>& summaries);

    Settings settings_;
    std::map<Key, Window> windows_;
    std::deque<Key> order_;  // by start; every key in windows_ once
};

}  // namespace quorlane
