#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

struct Configuration;

// What fetching and preparing one model takes.
struct ModelDownloadPlan {
    std::int64_t expectedBytes = 0;      // expected growth of the models directory
    std::optional<std::string> diskKey;  // where the files land, when they land under one key
    // Blocking: fetches and prepares the model, reporting progress; true on success. A stop
    // request ends it with false.
    std::function<bool(const ModelDownloadProgressReporter&, std::stop_token)> prepare;
};

// How a download ended. A failure may say why in one plain sentence (empty when nobody knows).
struct ModelDownloadOutcome {
    bool ok = false;
    std::string failureReason;
};

// Model downloads with their stall watch.
class ModelDownloading {
public:
    virtual ~ModelDownloading() = default;

    // The plan for a model id of a configuration; none when the id has nothing to download.
    virtual std::optional<ModelDownloadPlan> plan(std::string_view modelID, const Configuration& configuration) = 0;
    // Runs the plan off the main thread, watching for stalls with the models directory as a
    // fallback measure (from `baselineBytes`). Coalesced progress and then the result arrive on
    // the main thread; a stall or failure answers with its reason when one is known; a stop
    // request cancels the preparation and answers a failure without a reason.
    virtual void run(ModelDownloadPlan plan, std::int64_t baselineBytes,
                     std::function<void(const ModelDownloadProgress&)> onProgress, std::stop_token stop,
                     std::function<void(ModelDownloadOutcome)> completion) = 0;
    // Stops every download still running, as their stop requests would, and waits for them
    // (with a time limit); later runs answer a failure at once. For the application's end.
    virtual void stop() {}
};

}  // namespace quorlane
