#pragma once

#include <stop_token>
#include <vector>

#include "search/TabInfo.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// Lists and selects the tabs of a window's tab group. Must tolerate concurrent tabs(of:) calls.
class TabEnumerating {
public:
    virtual ~TabEnumerating() = default;
    // Tabs in tab-group order, index from 0; empty when there is no tab group or no window.
    virtual std::vector<TabInfo> tabs(const WindowInfo& window, std::stop_token stop) = 0;
    // Brings the window forward and selects the tab; answers whether the press succeeded.
    virtual bool selectTab(const TabInfo& tab, const WindowInfo& window) = 0;
};

// Used when tab indexing is off: no tabs, and selecting one never works.
class NoTabEnumerator final : public TabEnumerating {
public:
    std::vector<TabInfo> tabs(const WindowInfo&, std::stop_token) override { return {}; }
    bool selectTab(const TabInfo&, const WindowInfo&) override { return false; }
};

}  // namespace quorlane
