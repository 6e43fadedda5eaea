#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "agent/LocateAnythingInventoryItem.hpp"
#include "agent/LocateAnythingInventoryProfile.hpp"
#include "agent/LocateAnythingRunning.hpp"

namespace quorlane {

// Runs an inventory profile against a screen image: the profile's categories go to the model in
// batches, one request at a time; the answers are merged, near-identical boxes removed, and the
// rest numbered as items "<profile id>-<n>". Holds no state between scans.
class LocateAnythingInventoryScanner {
public:
    // Called before each request with its 1-based number, the request count and the request.
    using RequestReport = std::function<void(int number, int count, const LocateAnythingRequest& request)>;

    // Batch sizes below 1 give 1.
    LocateAnythingInventoryScanner(std::shared_ptr<LocateAnythingRunning> runner, int batchSize);

    int batchSize() const { return batchSize_; }
    // How many runner calls a scan of the profile makes.
    int requestCount(const LocateAnythingInventoryProfile& profile) const;
    std::vector<LocateAnythingRequest> requests(const LocateAnythingInventoryProfile& profile) const;

    // A runner error ends the scan at once and is passed on; no items then.
    [[nodiscard]] std::expected<std::vector<LocateAnythingInventoryItem>, LocateAnythingRunnerError> scan(
        const std::vector<std::uint8_t>& imageData, const LocateAnythingInventoryProfile& profile,
        const RequestReport& onRequest, std::stop_token stop) const;

    // The first of every group of detections with the same label (ignoring case and surrounding
    // blanks; two absent labels are the same) whose boxes overlap by at least 0.75 of their union.
    // None when the stop token fires first.
    static std::optional<std::vector<LocateAnythingDetection>> deduplicated(
        const std::vector<LocateAnythingDetection>& detections, std::stop_token stop = {});

private:
    std::shared_ptr<LocateAnythingRunning> runner_;
    int batchSize_;
};

}  // namespace quorlane
