#include "dictation/RecoveredAudioReprocessing.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    auto gathered = std::make_shared<Gathered>();
    // Waiting here for pooled work: this thread does not count against the pool meanwhile.
    ThreadPool::BlockingRegion region;
    for (const auto& engine : engines) {
        ThreadPool::shared().postBlocking(
            [engine, clip, installedOnly, stop, gathered] {
                auto candidate = reprocessWithOneEngine(engine, clip, installedOnly, stop);
                {
                    std::lock_guard lock(gathered->mutex);
                    if (candidate) gathered->candidates.push_back(std::move(*candidate));
                    ++gathered->finished;
                }
                gathered->changed.notify_all();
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
