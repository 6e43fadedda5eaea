/*
 * Builds a progress value whose numbers are already in range, and gives each phase its display
 * text. The constructor corrects or drops bad input instead of failing.
 */
#include "kit/features/ModelDownloadProgress.hpp"

#include <algorithm>
#include <cmath>

namespace quorlane {

ModelDownloadProgress::ModelDownloadProgress(Phase phase_, std::optional<double> fraction,
                                             std::optional<std::int64_t> completed, std::optional<std::int64_t> total,
                                             std::optional<int> completedItems_, std::optional<int> totalItems_,
                                             std::optional<std::string> detail_)
    : phase(phase_), detail(std::move(detail_)) {
    // NaN is caught first because every comparison with it is false, so the clamp would let it
    // through. A fraction of 1.2 becomes 1.0.
    if (fraction) fractionCompleted = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    if (completed) completedBytes = std::max<std::int64_t>(*completed, 0);
    // A total below 1 is dropped rather than raised, while a negative completed count becomes 0.
    if (total && *total >= 1) totalBytes = *total;
    if (completedItems_) completedItems = std::max(*completedItems_, 0);
    if (totalItems_ && *totalItems_ >= 1) totalItems = *totalItems_;
}

std::string_view ModelDownloadProgress::label(Phase phase) {
    switch (phase) {
        case Phase::resolving: return "Resolving files";
        case Phase::downloading: return "Downloading";
        case Phase::verifying: return "Verifying download";
        case Phase::loading: return "Loading model";
    }
    return {};
}

}  // namespace quorlane
