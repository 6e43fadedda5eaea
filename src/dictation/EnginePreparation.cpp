/*
 * Prepares an engine and turns its raw download progress into model statuses for the caller.
 * reporter() builds the chain: progress passes the throttle, becomes a status and reaches the
 * report, while failure reasons go to a shared store. run() drives the engine through that chain,
 * closes it and then sends the final status itself.
 */
#include "dictation/EnginePreparation.hpp"

#include <utility>

#include "dictation/TranscriptionExecution.hpp"
#include "models/PreparationModelStatus.hpp"

namespace quorlane {

EnginePreparation::Reporter EnginePreparation::reporter(StatusReport report, std::shared_ptr<const Clock> clock,
                                                        std::shared_ptr<Scheduler> scheduler) {
    // Shared with the callbacks, which can outlive this call.
    auto statuses = std::make_shared<PreparationModelStatus>();
    // The engine's own account in one clause; "load" when it gave none.
    auto failure = std::make_shared<FirstReportedReason>("load");
    ModelDownloadProgressReporter downstream(
        [report = std::move(report), statuses](const ModelDownloadProgress& progress) {
            // Progress that yields no status is not passed on, and an empty report is allowed.
            if (const auto status = statuses->next(progress); status && report) report(*status);
        },
        [failure](const std::string& reason) { failure->note(reason); });
    return {ThrottledProgressReporter(std::move(downstream), std::move(clock), std::move(scheduler)), std::move(failure)};
}

EnginePreparation::Outcome EnginePreparation::run(const std::shared_ptr<Transcribing>& engine,
                                                  TranscriptionTimeoutProfile profile, StatusReport report,
                                                  std::stop_token stop, std::shared_ptr<const Clock> clock,
                                                  std::shared_ptr<Scheduler> scheduler, std::optional<double> limitSeconds) {
    // The report and the scheduler are copied here because both are used again below.
    const auto preparation = EnginePreparation::reporter(report, std::move(clock), scheduler);
    const bool prepared = TranscriptionExecution::prepare(engine, profile, preparation.progress.reporter(), stop,
                                                          scheduler, limitSeconds);
    preparation.finish();
    // A stop silences only an unfinished preparation; one that succeeded is still reported as
    // ready.
    if (!prepared && stop.stop_requested()) return {false, std::nullopt};
    if (report) report(prepared ? ModelStatus::ready() : ModelStatus::failed(preparation.failure->text()));
    // The status shows "load" when the engine gave no reason, but the outcome then leaves the
    // reason absent, so the caller can tell the difference.
    return {prepared, prepared ? std::nullopt : preparation.failure->known()};
}

}  // namespace quorlane
