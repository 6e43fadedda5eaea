#pragma once

#include <functional>
#include <string>

#include "appmodel/FeatureRuntime.hpp"
#include "search/WindowSearchInput.hpp"

namespace quorlane {

// The window-search runtime as the coordinator reaches it: host.runtime(windowSearch) cast to
// this interface.
class WindowSearchControlling : public FeatureRuntime {
public:
    // Runs one search for the query and raises the chosen window. `completion` receives the
    // runtime's success flag exactly once, on the main thread.
    virtual void searchAndAct(std::string query, WindowSearchInput input, std::function<void(bool)> completion) = 0;
    // A search interface opened: start refreshing the index before the query arrives.
    virtual void warm() = 0;
    // Cancels the index refresh and enrichment in progress.
    virtual void cancelInFlight() = 0;
};

}  // namespace quorlane
