/*
 * Turns a profile into numbered screen items. scan asks requests for the batches, runs them in
 * turn through the runner, pools the detections, passes them to deduplicated and numbers what is
 * left. Boxes stay in the space the runner returned them in. Stopping is checked between requests
 * and during duplicate removal, and ends the scan with a "cancelled" error.
 */
#include "agent/LocateAnythingInventoryScanner.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/Text.hpp"

namespace quorlane {

namespace {

constexpr double scannerDuplicateOverlap = 0.75;

bool scannerCategoryTask(LocateAnythingTask::Kind kind) {
    using Kind = LocateAnythingTask::Kind;
    return kind == Kind::objectDetection || kind == Kind::documentLayout || kind == Kind::uiInventory;
}

// An absent label stays distinct from a blank one, so an unlabelled box is not compared with one
// labelled "".
std::optional<std::string> comparableLabel(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    return Text::trimWhitespaceAndNewlines(Text::lowercased(*label));
}

// Shared area over union area. Two 100 by 100 boxes shifted by 10 share 9000 of 11000, about 0.82,
// and count as one; shifted by 20 they share 8000 of 12000, about 0.67, and both stay.
bool boxesOverlapMostly(const Rect& a, const Rect& b) {
    const Rect x = a.standardized();
    const Rect y = b.standardized();
    const double w = std::min(x.maxX(), y.maxX()) - std::max(x.minX(), y.minX());
    const double h = std::min(x.maxY(), y.maxY()) - std::max(x.minY(), y.minY());
    // Boxes that merely touch have w or h of 0 and do not overlap, nor do two identical boxes
    // without area. The negated form also turns away NaN.
    if (!(w > 0) || !(h > 0)) return false;
    const double common = w * h;
    const double unionArea = x.size.width * x.size.height + y.size.width * y.size.height - common;
    return unionArea > 0 && common / unionArea >= scannerDuplicateOverlap;
}

}  // namespace

// The lower bound of 1 keeps the batching loop in requests moving; a step of 0 would never end.
LocateAnythingInventoryScanner::LocateAnythingInventoryScanner(std::shared_ptr<LocateAnythingRunning> runner, int batchSize)
    : runner_(std::move(runner)), batchSize_(std::max(batchSize, 1)) {}

std::vector<LocateAnythingRequest> LocateAnythingInventoryScanner::requests(const LocateAnythingInventoryProfile& profile) const {
    const auto& task = profile.request.task;
    if (!scannerCategoryTask(task.kind)) return {profile.request};
    const auto& categories = task.categories;
    const auto batch = static_cast<std::size_t>(batchSize_);
    // Also taken for an empty category list, so the result holds at least one request.
    if (batch >= categories.size()) return {profile.request};
    std::vector<LocateAnythingRequest> out;
    // 17 categories in batches of 5 give four requests of 5, 5, 5 and 2.
    for (std::size_t start = 0; start < categories.size(); start += batch) {
        // Copying the whole task keeps its kind and other settings; only the categories are
        // narrowed.
        LocateAnythingTask chunk = task;
        const auto end = std::min(categories.size(), start + batch);
        chunk.categories.assign(categories.begin() + static_cast<std::ptrdiff_t>(start),
                                categories.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back({std::move(chunk)});
    }
    return out;
}

int LocateAnythingInventoryScanner::requestCount(const LocateAnythingInventoryProfile& profile) const {
    return static_cast<int>(requests(profile).size());
}

std::optional<std::vector<LocateAnythingDetection>> LocateAnythingInventoryScanner::deduplicated(
    const std::vector<LocateAnythingDetection>& detections, std::stop_token stop) {
    // Each label is normalised once; boxes are compared only within their label's group.
    std::unordered_map<std::optional<std::string>, std::vector<Rect>> keptBoxes;
    std::vector<LocateAnythingDetection> accepted;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        // Polled at the first detection and then every 256th; an empty input is never polled and
        // gives an empty list.
        if (i % 256 == 0 && stop.stop_requested()) return std::nullopt;
        const auto& d = detections[i];
        auto& group = keptBoxes[comparableLabel(d.label)];
        // Compared with kept boxes only: a box that overlaps a dropped one, but no kept one
        // enough, is itself kept.
        const bool duplicate =
            std::any_of(group.begin(), group.end(), [&](const Rect& box) { return boxesOverlapMostly(box, d.box); });
        if (duplicate) continue;
        group.push_back(d.box);
        accepted.push_back(d);
    }
    return accepted;
}

std::expected<std::vector<LocateAnythingInventoryItem>, LocateAnythingRunnerError> LocateAnythingInventoryScanner::scan(
    const std::vector<std::uint8_t>& imageData, const LocateAnythingInventoryProfile& profile,
    const RequestReport& onRequest, std::stop_token stop) const {
    const auto all = requests(profile);
    std::vector<LocateAnythingDetection> detections;
    for (std::size_t k = 0; k < all.size(); ++k) {
        // The report comes before the stop check, so a callback that requests a stop prevents the
        // very request it was told about.
        if (onRequest) onRequest(static_cast<int>(k + 1), static_cast<int>(all.size()), all[k]);
        if (stop.stop_requested()) return std::unexpected(LocateAnythingRunnerError{"cancelled"});
        auto found = runner_->detect(imageData, all[k].task, stop);
        if (!found) return std::unexpected(std::move(found.error()));
        detections.insert(detections.end(), found->begin(), found->end());
    }
    // Runs over the pooled answers, so duplicates from different batches are found too.
    const auto deduplicatedDetections = deduplicated(detections, stop);
    if (!deduplicatedDetections) return std::unexpected(LocateAnythingRunnerError{"cancelled"});
    const auto& kept = *deduplicatedDetections;
    std::vector<LocateAnythingInventoryItem> items;
    // Taken from the whole profile's request, so items from different batches carry the same
    // source.
    const std::string source = profile.request.taskID();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::string label = kept[i].label ? Text::trimWhitespaceAndNewlines(*kept[i].label) : std::string();
        if (label.empty()) label = profile.displayName;
        // Numbered after duplicates are gone, so ids run without gaps: "ui-1", "ui-2" and so on.
        items.push_back({profile.id + "-" + std::to_string(i + 1), std::move(label), kept[i].box, source});
    }
    return items;
}

}  // namespace quorlane
