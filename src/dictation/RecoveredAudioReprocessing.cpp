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
#include "dictation/TranscriptionExecution.hpp"
#include "dictation/TranscriptionTimeout.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "transcript/TranscriptHygiene.hpp"

namespace quorlane {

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
        if (auto engine = factory(configuration.backend, configuration.api, configuration.language)) {
            made.push_back(std::move(engine));
        }
        return made;
    }
    for (const auto backend : racedSpeechEngines(isDownloaded)) {
        if (auto engine = factory(backend, APIEndpointConfig::empty(), configuration.language)) {
            made.push_back(std::move(engine));
        }
    }
    return made;
}

namespace {

std::optional<TranscriptCandidate> reprocessWithOneEngine(const std::shared_ptr<Transcribing>& engine,
                                                          const std::shared_ptr<const CapturedAudio>& clip,
                                                          bool installedOnly, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    if (installedOnly) {
        const auto readiness = TranscriptionTimeout::run<SpeechEngineReadiness>(
            RecoveredAudioReprocessing::readinessLimitSeconds,
            [engine](std::stop_token) { return engine->readiness(); }, stop);
        if (!readiness || !readiness->permitsAutomaticPreparation()) return std::nullopt;
    }
    const auto prepared = TranscriptionTimeout::run<bool>(
        RecoveredAudioReprocessing::preparationLimit(engine->backend()),
        [engine](std::stop_token token) { return engine->prepare(token); }, stop);
    if (!prepared || !*prepared) return std::nullopt;
    const auto text = TranscriptionExecution::complete(clip, engine, TranscriptionTimeoutProfile::hyperRace, stop);
    if (!text) return std::nullopt;
    auto cleaned = TranscriptHygiene::sanitized(*text, TranscriptHygiene::StockPhrases::keep);
    if (!cleaned) return std::nullopt;
    TranscriptCandidate candidate;
    candidate.backend = engine->backend();
    candidate.text = std::move(*cleaned);
    candidate.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    candidate.audioDuration = clip->duration;
    return candidate;
}

}  // namespace

std::vector<TranscriptCandidate> RecoveredAudioReprocessing::candidates(
    const std::vector<std::shared_ptr<Transcribing>>& engines, std::shared_ptr<const CapturedAudio> clip,
    bool installedOnly, std::stop_token stop) {
    struct Gathered {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<TranscriptCandidate> candidates;
        std::size_t finished = 0;
    };
    // One engine's turn; it counts as finished when its work lets it go, having run or not (a
    // group that stopped drops work unrun), so the wait below always ends.
    struct Turn {
        explicit Turn(std::shared_ptr<Gathered> gathered) : gathered(std::move(gathered)) {}
        ~Turn() {
            {
                std::lock_guard lock(gathered->mutex);
                if (candidate) gathered->candidates.push_back(std::move(*candidate));
                ++gathered->finished;
            }
            gathered->changed.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        std::shared_ptr<Gathered> gathered;
        std::optional<TranscriptCandidate> candidate;
    };
    auto gathered = std::make_shared<Gathered>();
    // Waiting here for pooled work: this thread does not count against the pool meanwhile.
    ThreadPool::BlockingRegion region;
    for (const auto& engine : engines) {
        // The work joins the group of the caller's task (the owner of the reprocessing), whose
        // stop ends it as the caller's own stop does.
        TaskGroup::postBlockingInCallersGroup(
            [engine, clip, installedOnly, stop, turn = std::make_shared<Turn>(gathered)](std::stop_token ownerStop) {
                const EitherStop either(stop, ownerStop);
                turn->candidate = reprocessWithOneEngine(engine, clip, installedOnly, either.token());
            },
            "q.reprocess");
    }
    std::unique_lock lock(gathered->mutex);
    gathered->changed.wait(lock, [&] { return gathered->finished == engines.size(); });
    return gathered->candidates;
}

std::vector<SpeechToTextBackend> RecoveredAudioReprocessing::missingBackends(
    const std::vector<std::shared_ptr<Transcribing>>& engines, const std::vector<TranscriptGroup>& groups) {
    std::vector<SpeechToTextBackend> missing;
    for (const auto& engine : engines) {
        const auto backend = engine->backend();
        const bool heard = std::ranges::any_of(groups, [backend](const TranscriptGroup& group) {
            return std::ranges::find(group.backends, backend) != group.backends.end();
        });
        if (!heard) missing.push_back(backend);
    }
    return missing;
}

}  // namespace quorlane
