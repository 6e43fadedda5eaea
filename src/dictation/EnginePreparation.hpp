#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "dictation/FirstReportedReason.hpp"
#include "dictation/Transcribing.hpp"
#include "dictation/TranscriptionTimeoutProfile.hpp"
#include "models/ModelStatus.hpp"
#include "models/ThrottledProgressReporter.hpp"

namespace quorlane {

// How everything on the road of a dictation reaches an engine's model, a take and "Reprocess
// Previous Audio" alike: the engine's preparation under its limit (paused while the Hub is asked
// and bytes arrive), its statuses through the progress throttle, and the engine's own reason for a
// failure kept for the caller's notice.
namespace EnginePreparation {

using StatusReport = std::function<void(ModelStatus)>;

// One preparation's statuses on their way to a report. `finish()` comes before the caller's own
// ready or failed, so no report held back lands after it.
struct Reporter {
    ThrottledProgressReporter progress;
    std::shared_ptr<FirstReportedReason> failure;

    void finish() const { progress.finish(); }
};

// `report` is held by value: a preparation past its time limit goes on reporting after the caller
// returned.
Reporter reporter(StatusReport report, std::shared_ptr<const Clock> clock, std::shared_ptr<Scheduler> scheduler);

struct Outcome {
    bool prepared = false;
    // The engine's own account of a failure, when it gave one.
    std::optional<std::string> reason;
};

// The whole way: prepares `engine` under the limit of `profile` (`limitSeconds` in its place when
// given), reporting downloading as bytes arrive and then ready, or failed with the reason ("load"
// when the engine gave none). A stop requested meanwhile ends it with no final status.
Outcome run(const std::shared_ptr<Transcribing>& engine, TranscriptionTimeoutProfile profile, StatusReport report,
            std::stop_token stop, std::shared_ptr<const Clock> clock, std::shared_ptr<Scheduler> scheduler,
            std::optional<double> limitSeconds = std::nullopt);

}  // namespace EnginePreparation

}  // namespace quorlane
