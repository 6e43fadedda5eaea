/*
 * Times and scores speech engines over the cases and returns one record per run. For each backend
 * it builds an engine, prepares it once, takes it through the cases one run at a time and unloads
 * it before the next is built. Within a run the raw text comes first, then its clean-up and
 * transforms, then the time is taken, and only then are the texts scored. A failed preparation or
 * transcription goes into the records and does not end the benchmark.
 */
#include "speech/SpeechBenchmarkRunner.hpp"

#include <algorithm>
#include <chrono>

#include "base/Clock.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "transcript/SpeechBenchmarkScorer.hpp"
#include "transcript/TranscriptHygiene.hpp"
#include "transcript/TranscriptTransformPipeline.hpp"

namespace quorlane::SpeechBenchmarkRunner {

std::vector<SpeechBenchmarkRun> run(const std::vector<SpeechBenchmarkCase>& cases,
                                    const std::vector<SpeechToTextBackend>& backends,
                                    const SpeechToTextConfiguration& configuration, const STTFactory::Factory& factory,
                                    int runs, int warmups, std::stop_token stop, const Environment& environment) {
    // Counts out of range are pulled in: warmups of -3 becomes 0 and runs of 0 becomes 1, so a
    // case gets from 1 to 110 runs.
    const int warmupCount = std::clamp(warmups, 0, 10);
    const int measuredCount = std::clamp(runs, 1, 100);
    std::vector<SpeechBenchmarkRun> records;
    if (backends.empty() || !factory) return records;
    const auto& clock = *environment.clock;

    // Clips are shared with the transcriptions, which may outlive a run that timed out.
    std::vector<std::shared_ptr<const CapturedAudio>> clips;
    clips.reserve(cases.size());
    for (const auto& benchmarkCase : cases) clips.push_back(std::make_shared<const CapturedAudio>(benchmarkCase.audio));

    for (const auto backend : backends) {
        std::shared_ptr<Transcribing> engine = factory(backend, configuration.api, configuration.language);
        if (!engine) continue;
        const auto preparationStart = clock.now();
        // A failed preparation does not skip the engine: its runs are still recorded, each with
        // preparationFailedError.
        const bool ready = TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                           ModelDownloadProgressReporter::discarding(), stop,
                                                           environment.scheduler);
        const double preparationSeconds = secondsBetween(preparationStart, clock.now());

        for (std::size_t c = 0; c < cases.size(); ++c) {
            const auto& benchmarkCase = cases[c];
            // One counter covers both kinds: with 2 warm-ups and 3 measured runs, i goes from 0 to
            // 4, and 0 and 1 are the warm-ups.
            for (int i = 0; i < warmupCount + measuredCount; ++i) {
                // The return here bypasses the unload() after the loops, so it needs its own.
                if (stop.stop_requested()) {
                    engine->unload();
                    return records;
                }
                SpeechBenchmarkRun record;
                const auto start = clock.now();
                // Stays unset on failure, which keeps a failed run apart from one that returned an
                // empty text.
                std::optional<std::string> raw;
                std::string processed;
                if (ready) {
                    auto text = TranscriptionExecution::complete(clips[c], engine,
                                                                 TranscriptionTimeoutProfile::singleEngine, stop,
                                                                 environment.scheduler);
                    if (text) raw = std::move(*text);
                    else record.error = text.error().description();
                } else {
                    record.error = std::string(preparationFailedError);
                }
                if (raw) {
                    // When sanitized() gives nothing, processed stays empty and is still scored
                    // against the reference.
                    if (auto clean = TranscriptHygiene::sanitized(*raw, TranscriptHygiene::StockPhrases::keep))
                        processed = TranscriptTransformPipeline(configuration.transforms).apply(*clean);
                }
                // Taken before the scoring, so that scoring does not count towards the run's time.
                record.finalSeconds = secondsBetween(start, clock.now());
                if (raw) {
                    // Scored before the moves below, which take the texts away.
                    record.rawWER = SpeechBenchmarkScorer::words(benchmarkCase.reference, *raw);
                    record.processedWER = SpeechBenchmarkScorer::words(benchmarkCase.reference, processed);
                    record.processedCER = SpeechBenchmarkScorer::characters(benchmarkCase.reference, processed);
                    record.rawHypothesis = std::move(raw);
                    record.processedHypothesis = std::move(processed);
                }
                record.fixture = benchmarkCase.id;
                // Asked of the engine, as it may not be the backend requested.
                record.backend = std::string(enumName(engine->backend()));
                record.run = i;
                record.warmup = i < warmupCount;
                record.audioSeconds = benchmarkCase.audio.duration;
                record.preparationSeconds = preparationSeconds;
                records.push_back(std::move(record));
            }
        }
        engine->unload();
    }
    return records;
}

}  // namespace quorlane::SpeechBenchmarkRunner
