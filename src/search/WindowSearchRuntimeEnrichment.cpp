// Descriptions of windows by the describer, added to the index after text recognition: inside
// the refresh (blocking) or in one background task at a time.
#include <spdlog/spdlog.h>

#include <deque>
#include <mutex>

#include "base/Log.hpp"
#include "models/ModelRegistry.hpp"
#include "search/AnalysisProvenance.hpp"
#include "search/ChunkCreator.hpp"
#include "search/Embedding.hpp"
#include "search/WindowDescribing.hpp"
#include "search/WindowSearchRuntime.hpp"

namespace quorlane {

namespace {

spdlog::logger& enrichmentLog() { return Log::category("windowsearch.runtime"); }

// Keeps the timings an entry already holds and replaces only describeMs, so the figures of the
// other stages survive a description. An entry without metrics starts from default values.
StageMetrics describedMetrics(const std::optional<StageMetrics>& old, double describeMs) {
    StageMetrics metrics = old.value_or(StageMetrics{});
    metrics.describeMs = describeMs;
    return metrics;
}

}  // namespace

// A background description run; only the newest generation clears the runtime's record of it.
// Later refreshes add their windows to a run still working, so descriptions carry on across
// searches instead of starting over.
struct WindowSearchRuntime::Enrichment {
    // Taken from enrichGeneration_ under refreshLock_ at the moment the task becomes
    // inFlightEnrich_. runEnrichment compares the two when it ends.
    std::int64_t generation = 0;
    // Its token reaches both the run's loop and the describe and embed calls, so one request ends
    // the current job's work and the queue behind it.
    std::stop_source stop;
    std::mutex mutex;  // jobs, ended
    std::deque<EnrichJob> jobs;
    // Set under the mutex in the same step that finds the queue empty or a stop requested.
    // spawnEnrich reads it under that mutex, so no job is appended to a queue that will not be
    // read again.
    bool ended = false;
    // Copied once at the start of the run. Jobs that join later are described under this copy too,
    // since joining depends on the describer and not on the configuration.
    WindowSearchConfiguration cfg;
    bool showProgress = false;
    std::shared_ptr<WindowDescribing> describer;
    // Worked out once in spawnEnrich and written to each entry this run updates.
    AnalysisProvenance provenance;
};

// Accepts null because the first run has no predecessor to stop. This only makes the request; it
// does not wait for the run to end.
void WindowSearchRuntime::stopEnrichment(const std::shared_ptr<Enrichment>& task) {
    if (task) task->stop.request_stop();
}

// Says whether windows should be described at all. The off and vurOnly backends answer no without
// an event, while a missing or unavailable describer also sends DescribeSkipped when progress is
// shown.
bool WindowSearchRuntime::wantsEnrichment(const WindowSearchConfiguration& cfg,
                                          const std::shared_ptr<WindowDescribing>& describer, bool showProgress) {
    using Backend = WindowSearchConfiguration::DescribeBackend;
    switch (cfg.describeBackend) {
        case Backend::off:
        case Backend::vurOnly: return false;
        case Backend::onDeviceVLM: break;
        case Backend::localAPI:
        case Backend::remoteAPI:
            // An endpoint that may not serve leaves the recognition describer in place: its
            // "description" would only repeat the recognised text.
            if (!describer || describer->label() == WindowDescribing::vurOnlyLabel) return false;
            break;
    }
    // A null describer can still get here with onDeviceVLM, because only the two API cases test
    // the pointer above.
    const bool available = describer && describer->isAvailable();
    if (!available && showProgress) send(WindowSearchEvent::DescribeSkipped{DescribeSkipReason::modelNotDownloaded});
    return available;
}

// Describes one window and embeds the outcome without touching the index or the entries;
// describeBlocking and runEnrichment each store the result their own way. Returns nothing for a
// missing describer, a time-out, an error or an empty text, so callers simply move on to the next
// job.
std::optional<WindowSearchRuntime::EnrichResult> WindowSearchRuntime::enrichOnce(
    const EnrichJob& job, const WindowSearchConfiguration& cfg, const std::shared_ptr<WindowDescribing>& describer,
    std::stop_token stop) {
    if (!describer) return std::nullopt;
    const Clock& clock = *services_.clock;
    const auto started = clock.now();
    const auto prompt = cfg.effectiveDescribePrompt(cfg.vlmModel);
    // The work may outlive this call (a describer past its limit): it owns what it reads.
    auto image = std::make_shared<const CapturedImage>(job.image);
    using Outcome = std::expected<WindowDescription, WindowDescribeError>;
    // A time-out comes back as an ordinary WindowDescribeError, so the check below treats it like
    // an error from the describer itself.
    const auto outcome = ModelRegistry::withTimeout<Outcome>(
        std::chrono::duration<double>(describeTimeoutSeconds),
        std::unexpected(WindowDescribeError{"no answer within the time limit"}),
        [describer, image, prompt](std::stop_token token) -> Outcome { return describer->describe(*image, prompt, token); },
        *services_.scheduler, stop);
    const double describeMs = std::chrono::duration<double, std::milli>(clock.now() - started).count();
    // An empty text counts as a failure, so it cannot replace a description the entry already has.
    if (!outcome || outcome->text.empty()) {
        const std::string reason = outcome ? std::string("an empty description") : outcome.error().message;
        // A call cut short by a stop says nothing about the describer, and reporting it would use
        // up the single warning kept for a real failure. The debug line is written either way.
        if (!stop.stop_requested()) reportDescribeFailure(cfg, describer->label(), reason);
        enrichmentLog().debug("windowsearch describe gave nothing for #{}: {}", job.ref.windowID, reason);
        return std::nullopt;
    }
    const auto& description = outcome;

    EnrichResult result;
    result.description = description->text;
    result.confidence = description->confidence;
    result.describeMs = describeMs;
    // The chunks cover the recognised text, title and tabs as well as the new description, because
    // the resulting embeddings replace the entry's whole set instead of adding to it.
    const auto chunks = chunker().chunks(job.ref.appName, job.ref.title, job.vurText, result.description, job.tabs);
    std::vector<EmbeddingView> views;
    if (!chunks.isEmpty() && services_.embedder) {
        std::vector<std::string> texts;
        for (const auto& chunk : chunks) texts.push_back(chunk.text);
        const auto vectors = services_.embedder->embed(texts, stop);
        // Pairs vector i with chunk i, so the embedder must answer in the order of the texts. The
        // smaller count bounds the loop: 3 vectors for 5 chunks embed the first three, and an
        // empty vector leaves its chunk out.
        for (std::size_t i = 0; i < std::min(vectors.size(), chunks.count()); ++i)
            if (!vectors[i].empty()) views.push_back(EmbeddingView{chunks.chunks[i].kind, vectors[i]});
    }
    // With no chunks or no embedder the set is empty, yet the description is still returned.
    result.embeddings = WindowEmbeddings(std::move(views));
    return result;
}

void WindowSearchRuntime::reportDescribeFailure(const WindowSearchConfiguration& cfg, const std::string& label,
                                                const std::string& reason) {
    // Once per endpoint: a server that is down would otherwise fill the log with one line per window.
    const bool endpoint = cfg.describeBackend == WindowSearchConfiguration::DescribeBackend::localAPI ||
                          cfg.describeBackend == WindowSearchConfiguration::DescribeBackend::remoteAPI;
    // The key for the once-only rule: the base URL for the API backends, the describer's label
    // otherwise. Two models behind one URL therefore share a single warning.
    const std::string where = endpoint ? cfg.api.baseURL : label;
    {
        std::lock_guard lock(describeWarningsLock_);
        // insert reports false when the key was already there. The lock covers only the set and is
        // released before the message is built and logged.
        if (!describeWarnings_.insert(where).second) return;
    }
    std::string shown = label;
    if (endpoint) {
        // The message shows the redacted form of the URL; the raw base URL serves only as the key
        // above.
        const auto parsed = cfg.api.url();
        shown += " " + (parsed ? parsed->redacted() : std::string("(unparsable endpoint)"));
    }
    enrichmentLog().warn("windowsearch describe failed ({}): {}", shown, reason);
}

// Works through the jobs one after another on entries the caller owns, and takes no lock on the
// index. The time limit applies to each job's describe call, so the whole pass can last many times
// that limit.
void WindowSearchRuntime::describeBlocking(std::vector<WindowIndexEntry>& entries, const std::vector<EnrichJob>& jobs,
                                           const WindowSearchConfiguration& cfg, bool showProgress,
                                           const std::shared_ptr<WindowDescribing>& describer, std::stop_token stop) {
    const auto dims = services_.embedder ? services_.embedder->dimensions() : 0;
    std::size_t described = 0;
    for (const auto& job : jobs) {
        if (stop.stop_requested()) break;
        const auto result = enrichOnce(job, cfg, describer, stop);
        if (!result) continue;
        for (auto& entry : entries) {
            if (entry.id() != job.ref.windowID) continue;
            entry.description = result->description;
            entry.embeddings = result->embeddings;
            // Must follow the new description, which is part of the hash; computed earlier it
            // would stand for the old text.
            entry.contentHash = WindowIndex::contentHash(entry.ref, entry.vurText, entry.description, entry.tabs);
            entry.metrics = describedMetrics(entry.metrics, result->describeMs);
            entry.provenance = AnalysisProvenance::forOutcome(cfg, true, true, dims, describer->label());
            break;
        }
        ++described;
        if (showProgress) send(WindowSearchEvent::Described{job.ref.windowID, result->confidence});
    }
    // Sent only if no job gave a description: with three jobs and one success, nothing is sent
    // here.
    if (described == 0 && showProgress) send(WindowSearchEvent::DescribeSkipped{DescribeSkipReason::timedOut});
}

// Hands the jobs to the run in progress if it can still take them, otherwise starts a new run that
// replaces it. A run can be joined when it has the same describer object, has not been asked to
// stop and has not ended.
void WindowSearchRuntime::spawnEnrich(std::vector<EnrichJob> jobs, const WindowSearchConfiguration& cfg,
                                      bool showProgress, std::shared_ptr<WindowDescribing> describer) {
    if (showProgress) send(WindowSearchEvent::DescribeStarted{static_cast<std::int64_t>(jobs.size())});
    {
        std::lock_guard lock(refreshLock_);
        if (const auto running = inFlightEnrich_; running && !running->stop.stop_requested() &&
                                                  running->describer == describer) {
            // The order is refreshLock_ first, then the task's mutex. runEnrichment lets go of the
            // mutex before it takes refreshLock_, so the two cannot wait on each other.
            std::lock_guard jobsLock(running->mutex);
            if (!running->ended) {
                for (auto& job : jobs) {
                    // A queued job for the same window is older, so it is dropped and the new one
                    // goes to the back: a queue of 7, 9 that receives 7 becomes 9, 7. A job the
                    // worker has already taken out is not found here; the hash checks in
                    // runEnrichment deal with it.
                    std::erase_if(running->jobs, [&](const EnrichJob& queued) {
                        return queued.ref.windowID == job.ref.windowID;
                    });
                    running->jobs.push_back(std::move(job));
                }
                return;
            }
        }
    }
    auto task = std::make_shared<Enrichment>();
    task->jobs.assign(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    task->cfg = cfg;
    task->showProgress = showProgress;
    // Has to come before describer is moved into the task below, as the label is read from it.
    task->provenance = AnalysisProvenance::forOutcome(cfg, true, true,
                                                      services_.embedder ? services_.embedder->dimensions() : 0,
                                                      describer ? describer->label() : std::string());
    task->describer = std::move(describer);
    std::shared_ptr<Enrichment> previous;
    {
        std::lock_guard lock(refreshLock_);
        // The record and the counter change under one lock, so the run being replaced sees a newer
        // generation when it ends and leaves this task's record in place.
        previous = std::exchange(inFlightEnrich_, task);
        task->generation = ++enrichGeneration_;
    }
    stopEnrichment(previous);
    tasks_.postBlocking(
        [weak = weak_from_this(), task] {
            if (auto self = weak.lock()) self->runEnrichment(task);
        },
        "q.search.enrich");
}

// Takes one job at a time, checks that its window is still the one analysed, describes it, then
// checks again and stores. Ends when the queue is empty or a stop is requested; jobs left after a
// stop are dropped with the task.
void WindowSearchRuntime::runEnrichment(const std::shared_ptr<Enrichment>& task) {
    const auto stop = task->stop.get_token();
    for (;;) {
        std::optional<EnrichJob> next;
        {
            std::lock_guard lock(task->mutex);
            if (task->jobs.empty() || stop.stop_requested()) {
                task->ended = true;
                break;
            }
            next = std::move(task->jobs.front());
            task->jobs.pop_front();
        }
        const auto& job = *next;
        {
            // A window that closed or changed since its analysis is not worth an upload.
            std::lock_guard lock(storeLock_);
            const auto stored = index_.entry(job.ref.windowID);
            // A window no longer in the index is passed as nullopt, otherwise its current hash is
            // set against the one the job was made from.
            if (!IndexEnrichRule::accept(stored ? std::optional(stored->contentHash) : std::nullopt, job.baseHash))
                continue;
        }
        // Runs without storeLock_, so the index stays usable during a long describe call. That is
        // also why the check has to be repeated afterwards.
        const auto result = enrichOnce(job, task->cfg, task->describer, stop);
        if (!result) continue;
        bool accepted = false;
        {
            // Check and write in one step: a refresh storing a newer entry in between would be
            // overwritten with a description of the old window.
            std::lock_guard lock(storeLock_);
            const auto stored = index_.entry(job.ref.windowID);
            if (IndexEnrichRule::accept(stored ? std::optional(stored->contentHash) : std::nullopt, job.baseHash)) {
                // Starts from the stored entry and not from the job, so fields the description
                // does not affect keep their stored values.
                auto entry = *stored;
                entry.description = result->description;
                entry.embeddings = result->embeddings;
                entry.contentHash = WindowIndex::contentHash(entry.ref, entry.vurText, entry.description, entry.tabs);
                entry.metrics = describedMetrics(entry.metrics, result->describeMs);
                entry.provenance = task->provenance;
                index_.upsert(std::move(entry));
                accepted = true;
            }
        }
        // Sent after the lock is released, and only for a description that was stored.
        if (accepted && task->showProgress) send(WindowSearchEvent::Described{job.ref.windowID, result->confidence});
    }
    // Sent for a stopped run as well, so each run with progress closes with this event.
    if (task->showProgress) send(WindowSearchEvent::DescribeComplete{});
    std::lock_guard lock(refreshLock_);
    // A run of generation 4 that ends when the counter stands at 5 has been replaced and must not
    // clear the record of run 5.
    if (task->generation == enrichGeneration_) inFlightEnrich_.reset();
}

}  // namespace quorlane
