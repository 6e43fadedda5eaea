/*
 * Turns raw download figures into progress that can be shown. The constructor bounds each figure,
 * growthFraction derives a share from a growing byte count, and mergedForDisplay folds a new
 * report into the last one. No state is kept between calls, so progress holds steady only if the
 * caller passes each merged result back in as the previous one.
 */
#include "models/ModelDownloadProgress.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorlane {

ModelDownloadProgress::ModelDownloadProgress(Phase phase_, std::optional<double> fraction,
                                             std::optional<std::int64_t> completed, std::optional<std::int64_t> total,
                                             std::optional<int> completedItems_, std::optional<int> totalItems_,
                                             std::optional<std::string> detail_)
    : phase(phase_), detail(std::move(detail_)) {
    // NaN is caught before std::clamp, whose comparisons it would defeat. An absent fraction stays
    // absent instead of becoming 0.
    if (fraction) fractionCompleted = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    if (completed) completedBytes = std::max<std::int64_t>(*completed, 0);
    // A total below 1 is left absent, whereas a negative count is raised to 0.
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
    std::unreachable();
}

std::optional<double> ModelDownloadProgress::growthFraction(std::int64_t baselineBytes, std::int64_t currentBytes,
                                                            std::int64_t expectedDeltaBytes) {
    if (expectedDeltaBytes <= 0) return std::nullopt;
    // A count that fell below the baseline gives 0. With baseline 100 and an expected growth of
    // 200, a current count of 150 gives 0.25, and 400 gives 1.5, cut to 1.
    const double grown = static_cast<double>(std::max<std::int64_t>(currentBytes - baselineBytes, 0));
    return std::clamp(grown / static_cast<double>(expectedDeltaBytes), 0.0, 1.0);
}

namespace {

template <class T>
std::optional<T> larger(const std::optional<T>& a, const std::optional<T>& b) {
    // A present value wins over an absent one, so a report that leaves a figure out does not erase
    // an earlier one.
    if (a && b) return std::max(*a, *b);
    return a ? a : b;
}

}  // namespace

ModelDownloadProgress ModelDownloadProgress::mergedForDisplay(const ModelDownloadProgress& previous,
                                                              const ModelDownloadProgress& incoming,
                                                              std::int64_t expectedBytes) {
    // Relies on the order of the enumerators. A late report of an earlier phase is dropped whole,
    // its detail included.
    if (incoming.phase < previous.phase) return previous;
    if (incoming.phase != Phase::downloading) return incoming;

    const bool continues = previous.phase == Phase::downloading;
    // Figures from the resolving phase do not count towards the download, which starts from an
    // empty report.
    const auto earlier = continues ? previous : ModelDownloadProgress(Phase::downloading, std::nullopt, std::nullopt,
                                                                      std::nullopt, std::nullopt, std::nullopt,
                                                                      std::nullopt);
    auto completed = larger(earlier.completedBytes, incoming.completedBytes);
    auto total = larger(earlier.totalBytes, incoming.totalBytes);
    if (!total && expectedBytes >= 1) total = expectedBytes;
    std::optional<double> byteFraction;
    if (completed && total) {
        completed = std::min(*completed, *total);
        if (*total >= 1) byteFraction = static_cast<double>(*completed) / static_cast<double>(*total);
    }
    // The largest of three wins: 0.5 before, 0.4 reported and 60 of 100 bytes give 0.6. If the
    // total then grows to 200, the bytes say 0.3 but 0.6 stays.
    auto fraction = larger(larger(earlier.fractionCompleted, incoming.fractionCompleted), byteFraction);
    const auto completedItems = larger(earlier.completedItems, incoming.completedItems);
    const auto totalItems = larger(earlier.totalItems, incoming.totalItems);
    auto detail = incoming.detail ? incoming.detail : earlier.detail;
    // The constructor clamps the fraction and the counts and drops totals below 1.
    return ModelDownloadProgress(Phase::downloading, fraction, completed, total, completedItems, totalItems,
                                 std::move(detail));
}

}  // namespace quorlane
