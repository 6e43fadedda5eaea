/*
 * Runs a clip through several speech engines side by side and gathers what they produce. engines()
 * builds the list, candidates() posts one pooled task per engine and blocks until the last has
 * ended, and missingBackends() later tells which of the engines asked left no trace in the grouped
 * texts. A task takes its engine through an optional readiness check, preparation, transcription
 * and text clean-up, and gives up at the first step that fails. Results meet in one shared block
 * guarded by a mutex, with a count of finished turns that wakes the waiting caller.
 */
#include "dictation/RecoveredAudioReprocessing.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/EitherStop.hpp"
#include "base/TaskGroup.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/EnginePreparation.hpp"
#include "dictation/SttFailure.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "dictation/TranscriptionTimeout.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "transcript/TranscriptHygiene.hpp"

namespace quorlane {

// Used only when ModelReach carries no limit of its own. With the quarter of extra room taken off,
// the values are 120, 90 and 45 seconds.
double RecoveredAudioReprocessing::preparationLimit(SpeechToTextBackend backend) {
    switch (backend) {
        case SpeechToTextBackend::whisper: return 150;
        case SpeechToTextBackend::parakeet:
        case SpeechToTextBackend::nemotron: return 112.5;
        default: return 56.25;
    }
}

std::vector<std::shared_ptr<Transcribing>> RecoveredAudioReprocessing::engines(
    const SpeechToTextConfiguration& configuration, const EngineFactory& factory,
    const std::function<bool(SpeechToTextBackend)>& isDownloaded) {
    std::vector<std::shared_ptr<Transcribing>> made;
    if (!configuration.hyperMode) {
        // A factory may return null for a backend it cannot build; that engine is left out, so the
        // list can come back empty. candidates() copes with that: zero finished turns equal zero
        // engines and its wait ends at once.
        if (auto engine = factory(configuration.backend, configuration.api, configuration.language)) {
            made.push_back(std::move(engine));
        }
        return made;
    }
    for (const auto backend : racedSpeechEngines(isDownloaded)) {
        // Raced engines get an empty endpoint in place of the recorded one, while the recorded
        // language is still passed on.
        if (auto engine = factory(backend, APIEndpointConfig::empty(), configuration.language)) {
            made.push_back(std::move(engine));
        }
    }
    return made;
}

namespace {

// At most one of the two is set. Both empty means that the engine ended without a text and without
// anything to report: not ready, cancelled, or nothing left after clean-up.
struct EngineResult {
    std::optional<TranscriptCandidate> candidate;
    std::optional<std::string> failureReason;
};

EngineResult reprocessWithOneEngine(const std::shared_ptr<Transcribing>& engine,
                                    const std::shared_ptr<const CapturedAudio>& clip, bool installedOnly,
                                    std::stop_token stop, const RecoveredAudioReprocessing::ModelReach& reach) {
    // Taken before the readiness check and the preparation, so a candidate's elapsed time includes
    // loading the model and not just transcribing.
    const auto started = std::chrono::steady_clock::now();
    if (installedOnly) {
        // The check gets five seconds. No answer in that time counts like missing, downloading or
        // unsupported assets: the engine drops out silently before EnginePreparation could start a
        // download. The lambda holds its own reference to the engine, which keeps it alive for as
        // long as the call lasts.
        const auto readiness = TranscriptionTimeout::run<SpeechEngineReadiness>(
            RecoveredAudioReprocessing::readinessLimitSeconds,
            [engine](std::stop_token) { return engine->readiness(); }, stop);
        if (!readiness || !readiness->permitsAutomaticPreparation()) return {};
    }
    const SpeechToTextBackend backend = engine->backend();
    EnginePreparation::StatusReport report;
    // The listener wants to know which backend a status belongs to, so the backend is bound in
    // here. Without a listener the report stays an empty function.
    if (reach.onModelStatus) report = [on = reach.onModelStatus, backend](ModelStatus status) { on(backend, status); };
    const auto prepared = EnginePreparation::run(
        engine, TranscriptionTimeoutProfile::hyperRace, std::move(report), stop, reach.clock, reach.scheduler,
        reach.preparationLimitSeconds.value_or(RecoveredAudioReprocessing::preparationLimit(backend)));
    if (!prepared.prepared) return {std::nullopt, prepared.reason};
    const auto text = TranscriptionExecution::complete(clip, engine, TranscriptionTimeoutProfile::hyperRace, stop,
                                                       reach.scheduler);
    // Said as what happened (a slow endpoint is not "no speech"); a cancellation says nothing.
    if (!text) {
        if (text.error().isCancellation()) return {};
        return {std::nullopt, SttFailure::whyNoText(text.error())};
    }
    auto cleaned = TranscriptHygiene::sanitized(*text, TranscriptHygiene::StockPhrases::keep);
    // A transcript of which clean-up leaves nothing is treated as silence: no candidate, and no
    // failure reason either.
    if (!cleaned) return {};
    TranscriptCandidate candidate;
    candidate.backend = engine->backend();
    candidate.text = std::move(*cleaned);
    candidate.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    candidate.audioDuration = clip->duration;
    return {std::move(candidate), std::nullopt};
}

}  // namespace

RecoveredAudioReprocessing::Gathered RecoveredAudioReprocessing::candidates(
    const std::vector<std::shared_ptr<Transcribing>>& engines, std::shared_ptr<const CapturedAudio> clip,
    bool installedOnly, std::stop_token stop, const ModelReach& reach) {
    // Held by shared pointer from the waiting caller and from the turns alike, so it lives until
    // the last of them lets go.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        RecoveredAudioReprocessing::Gathered gathered;
        std::size_t finished = 0;
    };
    // One engine's turn; it counts as finished when its work lets it go, having run or not (a
    // group that stopped drops work unrun), so the wait below always ends.
    struct Turn {
        explicit Turn(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
        ~Turn() {
            {
                std::lock_guard lock(shared->mutex);
                // Results are appended as turns end, which gives both lists their finishing order
                // whatever the order of the engines. The result and the count change under the
                // same lock, so a caller that sees the full count also sees all the results.
                if (result.candidate) shared->gathered.candidates.push_back(std::move(*result.candidate));
                if (result.failureReason) shared->gathered.failureReasons.push_back(std::move(*result.failureReason));
                ++shared->finished;
            }
            // Notified after the lock is released. The caller may already have woken and returned
            // by then; this turn's own reference keeps the condition variable alive through the
            // call.
            shared->changed.notify_all();
        }
        // A copy would run the destructor a second time and count one engine twice, ending the
        // wait too early.
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        std::shared_ptr<Shared> shared;
        EngineResult result;
    };
    auto gathered = std::make_shared<Shared>();
    // Waiting here for pooled work: this thread does not count against the pool meanwhile.
    ThreadPool::BlockingRegion region;
    for (const auto& engine : engines) {
        // The work joins the group of the caller's task (the owner of the reprocessing), whose
        // stop ends it as the caller's own stop does.
        TaskGroup::postBlockingInCallersGroup(
            [engine, clip, installedOnly, stop, reach, turn = std::make_shared<Turn>(gathered)](std::stop_token ownerStop) {
                // Joins the caller's token with the task group's. It has to stay in scope for the
                // whole run, as the engine's work watches its token.
                const EitherStop either(stop, ownerStop);
                turn->result = reprocessWithOneEngine(engine, clip, installedOnly, either.token(), reach);
            },
            "q.reprocess");
    }
    std::unique_lock lock(gathered->mutex);
    // The predicate is checked before sleeping, so turns that finished before this point are not
    // missed.
    gathered->changed.wait(lock, [&] { return gathered->finished == engines.size(); });
    return gathered->gathered;
}

std::vector<SpeechToTextBackend> RecoveredAudioReprocessing::missingBackends(
    const std::vector<std::shared_ptr<Transcribing>>& engines, const std::vector<TranscriptGroup>& groups) {
    std::vector<SpeechToTextBackend> missing;
    for (const auto& engine : engines) {
        const auto backend = engine->backend();
        // With whisper and parakeet asked and whisper alone in the groups, parakeet is returned.
        // An engine listed twice would be reported twice.
        const bool heard = std::ranges::any_of(groups, [backend](const TranscriptGroup& group) {
            return std::ranges::find(group.backends, backend) != group.backends.end();
        });
        if (!heard) missing.push_back(backend);
    }
    return missing;
}

}  // namespace quorlane
