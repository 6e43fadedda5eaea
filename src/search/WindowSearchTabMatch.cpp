/*
 * Scores each tab title by the share of distinct query tokens it contains and returns a copy of
 * the best tab.
 */
#include "search/WindowSearchTabMatch.hpp"

#include <unordered_set>

#include "search/SearchText.hpp"

namespace quorlane {

std::optional<TabInfo> WindowSearchTabMatch::bestTab(std::string_view query, const std::vector<TabInfo>& tabs) {
    if (tabs.empty()) return std::nullopt;
    const auto queryList = SearchText::tokens(SearchText::fold(query));
    // As a set, a word repeated in the query counts once and does not distort the share.
    const std::unordered_set<std::string> queryTokens(queryList.begin(), queryList.end());
    if (queryTokens.empty()) return std::nullopt;

    std::optional<TabInfo> best;
    double bestShare = 0;
    for (const auto& tab : tabs) {
        const auto titleList = SearchText::tokens(SearchText::fold(tab.title));
        const std::unordered_set<std::string> titleTokens(titleList.begin(), titleList.end());
        std::size_t found = 0;
        for (const auto& token : queryTokens)
            if (titleTokens.contains(token)) ++found;
        if (found == 0) continue;
        const double share = static_cast<double>(found) / static_cast<double>(queryTokens.size());
        // For a query of two words, a title with one of them scores 0.5 and loses to a title with
        // both at 1.0. On equal shares the lower index wins, whatever the order of the list.
        if (!best || share > bestShare || (share == bestShare && tab.index < best->index)) {
            best = tab;
            bestShare = share;
        }
    }
    return best;
}

}  // namespace quorlane
