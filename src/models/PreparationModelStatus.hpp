#pragma once

#include <atomic>
#include <optional>

#include "models/ModelDownloadProgress.hpp"
#include "models/ModelStatus.hpp"

namespace quorlane {

// The model status a preparation's progress shows, the same for a take and a Models-pane
// download: "downloading" only while bytes are fetched; once the transfer is over (verifying,
// loading) the status is "loading" until the preparation ends with its own ready or failed. A model
// already on disk never reads as downloading: without a transfer, later phases change nothing.
// One per preparation; reports may come from any thread.
class PreparationModelStatus {
public:
    PreparationModelStatus() = default;
    PreparationModelStatus(const PreparationModelStatus&) = delete;
    PreparationModelStatus& operator=(const PreparationModelStatus&) = delete;

    // The status `progress` calls for; none when it changes nothing.
    [[nodiscard]]
    std::optional<ModelStatus> next(const ModelDownloadProgress& progress);

private:
    std::atomic<bool> fetching_{false};
};

}  // namespace quorlane
