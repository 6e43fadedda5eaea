#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// Runs one model download or preparation with a progress relay and a stall watch.
//
// The reports of `prepare` are merged so that what the user sees never runs backwards, and are
// thinned before they reach `onProgress`. While the preparation's own reports stand still, the
// bytes under the model's disk key stand in for them. A download whose progress (own or measured)
// has not moved for the stall time-out is stopped; one quiet for `silenceNoticeAfter` says so first. Verifying, loading and a nearly done download
// are never declared stalled.
namespace ModelDownloadSession {

inline constexpr std::chrono::duration<double> defaultStallTimeout{180.0};
inline constexpr std::chrono::duration<double> defaultNativeProgressStaleInterval{0.75};
inline constexpr std::chrono::milliseconds monitorTick{100};
// A download from which nothing has arrived for this long says so beside its progress ("nothing
// has arrived for 12 s"), every second, until bytes come again or it is given up.
inline constexpr std::chrono::seconds silenceNoticeAfter{10};

struct Options {
    std::int64_t expectedDeltaBytes = 0;  // 0 or less: no expectation
    std::optional<std::string> diskKey;   // none: no disk fallback
    std::int64_t baselineBytes = 0;       // bytes under the disk key before the run
    std::chrono::duration<double> stallTimeout = defaultStallTimeout;
    std::chrono::duration<double> nativeProgressStaleInterval = defaultNativeProgressStaleInterval;
};

// The bytes under a disk key now (blocking).
using DiskMeasure = std::function<std::int64_t(const std::string& diskKey)>;
// Fetches and prepares the model; true when it is in place. Must end soon after its stop token asks.
using Prepare = std::function<bool(const ModelDownloadProgressReporter&, std::stop_token)>;

enum class Outcome { succeeded, failed, stalled, cancelled };

// Blocking: returns once `prepare` has returned, whatever ended the run. `onProgress` is called
// on the preparation's thread or the calling thread, never after the return; the first report is
// `resolving` with nothing else. A stop request stops the preparation.
[[nodiscard]]
Outcome run(const Options& options, const DiskMeasure& measure, const Prepare& prepare,
            const std::function<void(const ModelDownloadProgress&)>& onProgress, std::stop_token stop, const Clock& clock,
            Scheduler& scheduler);

}  // namespace ModelDownloadSession

}  // namespace quorlane
