/*
 * Decides whether an offered log line is written or only counted, keyed by category, level and
 * text. An offer first closes the windows that are over, oldest first, and returns their summaries
 * in the verdict, then counts the new line against its own window. No timer is involved, so a
 * summary waits for the next offer of any message.
 */
#include "base/LogRepeatCollapse.hpp"

#include <fmt/format.h>

namespace quorlane {

std::string LogRepeatCollapse::summaryText(std::string_view message, std::uint64_t repeats,
                                           std::chrono::milliseconds window) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
    return fmt::format("{} [repeated {} more {} within {} s]", message, repeats, repeats == 1 ? "time" : "times",
                       seconds);
}

void LogRepeatCollapse::end(const Key& key, std::vector<Summary>& summaries) {
    const auto found = windows_.find(key);
    if (found == windows_.end()) return;
    if (found->second.held > 0)
        summaries.push_back(Summary{std::get<0>(key), static_cast<spdlog::level::level_enum>(std::get<1>(key)),
                                    summaryText(std::get<2>(key), found->second.held, settings_.window)});
    windows_.erase(found);
}

LogRepeatCollapse::Verdict LogRepeatCollapse::offer(std::string_view category, spdlog::level::level_enum level,
                                                    std::string_view message, Clock::time_point now) {
    Verdict verdict;
    while (!order_.empty()) {
        const auto found = windows_.find(order_.front());
        const bool over = found == windows_.end() || now - found->second.started >= settings_.window ||
                          order_.size() > settings_.trackedMessages;
        if (!over) break;
        // The key is passed by reference into order_, so the pop has to come after this call.
        end(order_.front(), verdict.before);
        order_.pop_front();
    }
    Key key{std::string(category), static_cast<int>(level), std::string(message)};
    auto [window, added] = windows_.try_emplace(key, Window{now});
    if (added) order_.push_back(std::move(key));
    if (++window->second.seen <= settings_.passedPerWindow) return verdict;
    ++window->second.held;
    verdict.write = false;
    return verdict;
}

}  // namespace quorlane
