#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "search/TabInfo.hpp"

namespace quorlane {

namespace WindowSearchTabMatch {

// The tab whose title holds the largest share of the query's words (the smaller index on a
// tie); none when no tab title shares a word with the query.
std::optional<TabInfo> bestTab(std::string_view query, const std::vector<TabInfo>& tabs);

}  // namespace WindowSearchTabMatch

}  // namespace quorlane
