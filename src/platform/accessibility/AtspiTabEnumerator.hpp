#pragma once

#include <functional>

#include "search/TabEnumerating.hpp"

namespace quorlane {

// The tabs of a window through AT-SPI: the first page-tab list at most six levels below the
// window's accessible (found in the application with the window's process, by title and extents),
// its page-tab children in order. Selecting presses the tab through the list's selection interface,
// else the tab's first action; the window is raised first with `raise`. All calls run on the
// AT-SPI thread, each operation within a time limit; no operation fails, a missing element or an
// application that does not answer gives no tabs.
class AtspiTabEnumerator final : public TabEnumerating {
public:
    explicit AtspiTabEnumerator(std::function<bool(const WindowInfo&)> raise);

    std::vector<TabInfo> tabs(const WindowInfo& window, std::stop_token stop) override;
    bool selectTab(const TabInfo& tab, const WindowInfo& window) override;

private:
    std::function<bool(const WindowInfo&)> raise_;
};

}  // namespace quorlane
