#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// One report of a model being fetched or made ready. The constructor holds every field to its
// range, so no stored progress is out of bounds.
struct ModelDownloadProgress {
    // In the order a preparation goes through them; a merged progress never steps back.
    enum class Phase { resolving, downloading, verifying, loading };

    Phase phase = Phase::loading;
    std::optional<double> fractionCompleted;  // 0...1
    std::optional<std::int64_t> completedBytes;  // at least 0
    std::optional<std::int64_t> totalBytes;      // at least 1
    std::optional<int> completedItems;           // at least 0
    std::optional<int> totalItems;               // at least 1
    std::optional<std::string> detail;           // e.g. the file being compiled

    ModelDownloadProgress() = default;
    ModelDownloadProgress(Phase phase, std::optional<double> fractionCompleted, std::optional<std::int64_t> completedBytes,
                          std::optional<std::int64_t> totalBytes, std::optional<int> completedItems,
                          std::optional<int> totalItems, std::optional<std::string> detail);

    // "Resolving files", "Downloading", "Verifying download", "Loading model".
    static std::string_view label(Phase phase);

    // The share of an expected growth of a byte count reached so far; none without an expected growth.
    static std::optional<double> growthFraction(std::int64_t baselineBytes, std::int64_t currentBytes,
                                                std::int64_t expectedDeltaBytes);

    // Merges a new report into the last one so that what is shown never runs backwards: a phase
    // never steps back, and while downloading, byte counts, totals and the fraction only grow.
    // `expectedBytes` (when at least 1) stands in for a total that no report gave.
    static ModelDownloadProgress mergedForDisplay(const ModelDownloadProgress& previous,
                                                  const ModelDownloadProgress& incoming, std::int64_t expectedBytes);

    bool operator==(const ModelDownloadProgress&) const = default;
};

template <>
struct EnumNames<ModelDownloadProgress::Phase> {
    static constexpr std::array entries{
        std::pair{ModelDownloadProgress::Phase::resolving, std::string_view("resolving")},
        std::pair{ModelDownloadProgress::Phase::downloading, std::string_view("downloading")},
        std::pair{ModelDownloadProgress::Phase::verifying, std::string_view("verifying")},
        std::pair{ModelDownloadProgress::Phase::loading, std::string_view("loading")},
    };
};

// Where a preparation sends its progress. The handler may be called from any thread; receivers
// hop to their own queue before touching shared state.
struct ModelDownloadProgressReporter {
    std::function<void(const ModelDownloadProgress&)> handler;
    // Told why the preparation failed, in one plain sentence, just before it answers false.
    std::function<void(const std::string&)> failureHandler;
    // Whether the preparation may fetch model files. One that may not (a prewarm) loads what is
    // there and fails, saying why, where it would have fetched: a file that must be fetched is the
    // person's or a take's to fetch.
    bool mayDownload = true;

    ModelDownloadProgressReporter() = default;
    ModelDownloadProgressReporter(std::function<void(const ModelDownloadProgress&)> onProgress,
                                  std::function<void(const std::string&)> onFailure = {})
        : handler(std::move(onProgress)), failureHandler(std::move(onFailure)) {}

    // Calls the handler on the caller's thread.
    void report(const ModelDownloadProgress& progress) const {
        if (handler) handler(progress);
    }
    void reportFailure(const std::string& reason) const {
        if (failureHandler) failureHandler(reason);
    }

    // For preparations nobody watches.
    static ModelDownloadProgressReporter discarding() { return {}; }
};

}  // namespace quorlane
