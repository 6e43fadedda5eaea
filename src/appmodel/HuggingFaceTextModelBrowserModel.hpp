#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/MainThread.hpp"
#include "models/HuggingFaceTextModelDiscovery.hpp"

namespace quorlane {

// The search state behind the Hub text-model browser: the query, the sort, the last results, a
// busy flag and the last failure. At most one search runs; a newer search or `stop()` makes the
// older one's late answer void. Main thread only; `onChange` runs after every change.
class HuggingFaceTextModelBrowserModel : public std::enable_shared_from_this<HuggingFaceTextModelBrowserModel> {
public:
    static constexpr std::int64_t searchLimit = 30;
    static constexpr const char* initialQuery = "mlx-community/";

    // `runInBackground` runs the blocking search off the main thread; answers come back through
    // `mainThread`.
    HuggingFaceTextModelBrowserModel(std::shared_ptr<HuggingFaceTextModelDiscovery> discovery,
                                     std::shared_ptr<MainThread> mainThread,
                                     std::function<void(std::function<void()>)> runInBackground);
    ~HuggingFaceTextModelBrowserModel();

    std::string query = initialQuery;
    HuggingFaceTextModelSort sort = HuggingFaceTextModelSort::recentlyUpdated;

    const std::vector<HuggingFaceTextModelCandidate>& results() const { return results_; }
    bool isSearching() const { return isSearching_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    void search();
    void stop();

    std::function<void()> onChange;

private:
    void changed() const {
        if (onChange) onChange();
    }

    std::shared_ptr<HuggingFaceTextModelDiscovery> discovery_;
    std::shared_ptr<MainThread> mainThread_;
    std::function<void(std::function<void()>)> runInBackground_;
    std::vector<HuggingFaceTextModelCandidate> results_;
    bool isSearching_ = false;
    std::optional<std::string> errorMessage_;
    std::uint64_t generation_ = 0;
    std::optional<std::stop_source> running_;
};

}  // namespace quorlane
