/*
 * Keeps an index of the open windows and answers searches by ranking it, then raising a window
 * directly or after a picker choice. A refresh lists the windows, analyses the new, changed and
 * stale ones on worker threads and merges the results into the index; a search waits for such a
 * refresh or, when none is wanted, syncs metadata only. lock_ covers the configuration, components
 * and started flag, storeLock_ the index, thumbnails and capture times, and refreshLock_ the
 * handles of running work. Events and callbacks go out with none of these locks held. start() must
 * come before a search, and stop() cancels the work and clears the hotkeys.
 */
#include "search/WindowSearchRuntime.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/Log.hpp"
#include "base/PngCodec.hpp"
#include "base/Text.hpp"
#include "base/ThreadName.hpp"
#include "search/AnalysisProvenance.hpp"
#include "search/ChunkCreator.hpp"
#include "search/Embedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/TextRecognizing.hpp"
#include "search/WindowCapturing.hpp"
#include "search/WindowDescribing.hpp"
#include "search/WindowEnumerating.hpp"
#include "search/WindowFocusing.hpp"
#include "search/WindowSearchHotKeyRuntime.hpp"
#include "search/WindowSearchTabMatch.hpp"
#include "input/EventTapping.hpp"

namespace quorlane {

namespace {

spdlog::logger& runtimeLog() { return Log::category("windowsearch.runtime"); }

// As sets, two denylists compare equal in apply() whatever the order or repetition of their
// entries.
std::set<std::string> denylistOf(const WindowSearchConfiguration& cfg) {
    return {cfg.sensitiveBundleDenylist.begin(), cfg.sensitiveBundleDenylist.end()};
}

bool showsProgress(const WindowSearchConfiguration& cfg) {
    return cfg.observability != WindowSearchConfiguration::ObservabilityTier::silent;
}

// When this is false, a search takes the metadata-only path and warm() does nothing.
bool refreshWanted(const WindowSearchConfiguration& cfg) {
    return cfg.captureOnSearch && cfg.describeBackend != WindowSearchConfiguration::DescribeBackend::off;
}

double millisecondsSince(MonotonicTime start, const Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.now() - start).count();
}

// A picker thumbnail: at most `maxPixels` on the longer side, averaged down.
std::optional<std::vector<std::uint8_t>> thumbnailPng(const std::vector<std::uint8_t>& png, int maxPixels) {
    // Undecodable or empty images yield no thumbnail.
    auto image = decodePng(png);
    if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
    // Capped at 1 so that small images are never enlarged. With a limit of 400, a 1000×500 image
    // gets scale 0.4 and becomes 400×200.
    const double scale = std::min(1.0, static_cast<double>(maxPixels) / std::max(image->width, image->height));
    if (scale >= 1) return encodePng(*image);
    // Each side stays at least one pixel: 4000×2 at scale 0.1 would otherwise have a height of 0.
    RgbaImage out{std::max(1, static_cast<int>(image->width * scale)), std::max(1, static_cast<int>(image->height * scale)),
                  {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        // Each output row averages a band of source rows. Going from 1000 rows to 300, output row
        // 1 covers source rows 3, 4 and 5.
        const int y0 = y * image->height / out.height;
        // The end lies at least one past the start, so the band is never empty and the division by
        // count below cannot be by zero.
        const int y1 = std::max(y0 + 1, (y + 1) * image->height / out.height);
        for (int x = 0; x < out.width; ++x) {
            const int x0 = x * image->width / out.width;
            const int x1 = std::max(x0 + 1, (x + 1) * image->width / out.width);
            unsigned sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += image->pixel(sx, sy)[c];
            const auto count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 4; ++c) out.pixel(x, y)[c] = static_cast<std::uint8_t>(sum[c] / count);
        }
    }
    return encodePng(out);
}

// Fills in the system scheduler, so the stored services hold one even when the caller supplied
// none.
WindowSearchRuntime::Services withDefaultScheduler(WindowSearchRuntime::Services services) {
    if (!services.scheduler) services.scheduler = Scheduler::system();
    return services;
}

// A missing capturer or describer factory gives a null pointer, which the users of the components
// test for; a missing tab factory gives an enumerator object instead. The identities are stored
// beside the components so that apply() can tell which ones a new configuration replaces.
WindowSearchRuntimeComponents buildComponents(const WindowSearchRuntimeComponentFactory& factory,
                                              const WindowSearchConfiguration& cfg) {
    return WindowSearchRuntimeComponents{
        factory.makeCapturer ? factory.makeCapturer(cfg) : nullptr,
        factory.makeDescriber ? factory.makeDescriber(cfg) : nullptr,
        factory.makeTabEnumerator ? factory.makeTabEnumerator(cfg) : std::make_shared<NoTabEnumerator>(),
        WindowSearchCaptureIdentity(cfg),
        WindowSearchDescriberIdentity(cfg),
        WindowSearchTabIdentity(cfg),
    };
}

}  // namespace

const ChunkCreator& WindowSearchRuntime::chunker() {
    // One chunker serves all analysis workers; the language guarantees that a local static is
    // initialised once even when several threads arrive together.
    static const ChunkCreator shared = ChunkCreator::makeDefault();
    return shared;
}

// One running refresh; later callers join it by waiting for `done`.
struct WindowSearchRuntime::Refresh {
    Refresh(WindowSearchConfiguration config, bool progress, WindowSearchRuntimeComponents components, WallTime at)
        : cfg(std::move(config)), showProgress(progress), pass(std::move(components)), startedAt(at) {}

    // The configuration and components are copied in, so a later apply() does not change what a
    // running refresh uses.
    WindowSearchConfiguration cfg;
    bool showProgress = false;
    WindowSearchRuntimeComponents pass;
    std::stop_source stop;
    // Fulfilled once when the task is released; done is the shared side, on which several searches
    // can wait.
    std::promise<void> finished;
    std::shared_future<void> done;
    WallTime startedAt{};
    // Atomic because the refresh task writes it while a search may read it from another thread.
    std::atomic<std::int64_t> listed{0};
};

// components_ is built from the stored factory_, not from the moved-from parameter, so factory_
// has to be declared before it.
WindowSearchRuntime::WindowSearchRuntime(Services services, WindowSearchRuntimeComponentFactory factory,
                                         const WindowSearchConfiguration& configuration)
    : services_(withDefaultScheduler(std::move(services))),
      factory_(std::move(factory)),
      components_(buildComponents(factory_, configuration)),
      config_(configuration) {}

WindowSearchRuntime::~WindowSearchRuntime() {
    // The tap subscription is removed first, then running work is asked to stop.
    dropHotKeys();
    cancelTasks();
}

bool WindowSearchRuntime::start() {
    // The task group is reopened before anything below posts to it, because an earlier stop()
    // closed it.
    tasks_.reopen();
    WindowSearchConfiguration cfg;
    {
        std::lock_guard lock(lock_);
        started_ = true;
        // Copied under the lock and used after it, since the calls below take lock_ themselves or
        // call out.
        cfg = config_;
    }
    reconcileHotKeys(cfg);
    reportDescriberDiskStatus(cfg.describeBackend);
    startIdleSweep();
    runtimeLog().info("windowsearch runtime started (describeBackend {})", enumName(cfg.describeBackend));
    return true;
}

void WindowSearchRuntime::stop() {
    {
        std::lock_guard lock(lock_);
        // Cleared first, so a refresh that has not begun and a search about to loop see that the
        // runtime has stopped.
        started_ = false;
    }
    // Requests the stop before the task group is stopped below, so running analyses can notice it.
    cancelTasks();
    if (services_.maintenanceTicker) services_.maintenanceTicker->stop();
    // A stopped feature keeps no model loaded.
    sweepDescriber(components().describer, ModelLifecyclePolicy{0, 30}, services_.clock->wallNow());
    dropHotKeys();
    // Without this, the next start() would find the same bindings, take them for installed and
    // leave the hotkeys dead.
    hotKeyBindings_.reset();
    tasks_.stop();
    runtimeLog().info("windowsearch runtime stopped");
}

// Swaps only the components whose identity changed, all under one lock, so components() returns
// either the old or the new set. Cancelling, sweeping and reporting follow after the lock is
// released, because they post tasks or send events whose handlers may call back into the runtime.
void WindowSearchRuntime::apply(const WindowSearchConfiguration& configuration) {
    const auto next = configuration.validated();
    bool rebuilt = false;
    bool started = false;
    bool backendChanged = false;
    bool denylistChanged = false;
    std::shared_ptr<WindowDescribing> replacedDescriber;
    bool describerReplaced = false;
    {
        std::lock_guard lock(lock_);
        // Both comparisons need the old configuration and so must come before config_ is
        // overwritten.
        backendChanged = config_.describeBackend != next.describeBackend;
        denylistChanged = denylistOf(config_) != denylistOf(next);
        if (WindowSearchDescriberIdentity identity(next); !(identity == components_.describerIdentity)) {
            // The old describer is moved out and kept alive, so it can be swept once the lock is
            // released.
            replacedDescriber = std::move(components_.describer);
            describerReplaced = true;
            components_.describer = factory_.makeDescriber ? factory_.makeDescriber(next) : nullptr;
            components_.describerIdentity = identity;
            rebuilt = true;
        }
        if (WindowSearchCaptureIdentity identity(next); identity.scale != components_.captureIdentity.scale) {
            components_.capturer = factory_.makeCapturer ? factory_.makeCapturer(next) : nullptr;
            components_.captureIdentity = identity;
            rebuilt = true;
        }
        if (WindowSearchTabIdentity identity(next); !(identity == components_.tabIdentity)) {
            components_.tabEnumerator =
                factory_.makeTabEnumerator ? factory_.makeTabEnumerator(next) : std::make_shared<NoTabEnumerator>();
            components_.tabIdentity = identity;
            rebuilt = true;
        }
        config_ = next;
        started = started_;
    }
    // A refresh in progress still works with the replaced components, so it is cancelled; the next
    // search starts a new one.
    if (rebuilt) cancelInFlight();
    // Text read from a window of an application denied now must not outlive the decision.
    if (denylistChanged && services_.recognizer) services_.recognizer->forgetCachedText();
    if (describerReplaced) sweepDescriber(std::move(replacedDescriber), ModelLifecyclePolicy{0, 30}, services_.clock->wallNow());
    // Before start() only the configuration and components change; start() then installs the
    // hotkeys and reports the status.
    if (started) {
        if (describerReplaced || backendChanged) reportDescriberDiskStatus(next.describeBackend);
        reconcileHotKeys(next);
    }
    runtimeLog().info("windowsearch config applied (describeBackend {})", enumName(next.describeBackend));
}

// Starts a refresh ahead of the query, or joins the running one, and leaves its handle for the
// next search to collect.
void WindowSearchRuntime::warm() {
    WindowSearchConfiguration cfg;
    bool started = false;
    {
        std::lock_guard lock(lock_);
        cfg = config_;
        started = started_;
    }
    if (!started || !refreshWanted(cfg)) return;
    auto refresh = startOrJoinRefresh(cfg, showsProgress(cfg));
    std::lock_guard lock(refreshLock_);
    warmRefresh_ = std::move(refresh);
}

std::shared_ptr<WindowSearchRuntime::Refresh> WindowSearchRuntime::takeWarmRefresh() {
    std::shared_ptr<Refresh> refresh;
    {
        std::lock_guard lock(refreshLock_);
        // Taking the handle empties the slot, so one warmed refresh serves at most one search.
        refresh = std::exchange(warmRefresh_, nullptr);
    }
    // A cancelled refresh may have skipped windows and is therefore not reused.
    if (!refresh || refresh->stop.stop_requested()) return nullptr;
    // Age counts from the start of the refresh, not its end, since its window list dates from
    // then.
    const double age = std::chrono::duration<double>(services_.clock->wallNow() - refresh->startedAt).count();
    return age <= warmReuseSeconds ? refresh : nullptr;
}

// The frame and visibility are not compared: moving a window keeps its description, while a new
// title, tab list, text or process discards it.
bool WindowSearchRuntime::keepsDescription(const WindowIndexEntry& stored, const WindowIndexEntry& fresh) {
    return stored.description && stored.vurText == fresh.vurText && stored.tabs == fresh.tabs &&
           stored.ref.title == fresh.ref.title && stored.ref.appName == fresh.ref.appName &&
           stored.ref.pid == fresh.ref.pid;
}

std::vector<WindowInfo> WindowSearchRuntime::listWindows() const {
    auto windows = services_.enumerator->windows();
    // The application's own windows are left out of the listing; an ID of 0 turns the filter off.
    if (services_.ownProcessID != 0)
        std::erase_if(windows, [&](const WindowInfo& w) { return w.pid == services_.ownProcessID; });
    return windows;
}

void WindowSearchRuntime::cancelInFlight() {
    cancelTasks();
    // Sent even if nothing was running, so whoever shows progress can close it.
    send(WindowSearchEvent::Finished{});
    runtimeLog().info("windowsearch in-flight search cancelled");
}

void WindowSearchRuntime::dropHotKeys() {
    // Stopped explicitly, because destroying the hotkey runtime does not remove its tap
    // subscription.
    if (hotKeys_) hotKeys_->stop();
    hotKeys_.reset();
}

void WindowSearchRuntime::reconcileHotKeys(const WindowSearchConfiguration& cfg) {
    const WindowSearchHotKeyIdentity wanted(cfg);
    // Unchanged hotkeys keep their live tap, so other configuration changes do not interrupt it.
    if (hotKeyBindings_ && *hotKeyBindings_ == wanted) return;
    dropHotKeys();
    // Remembered before installation and whatever its outcome; an unchanged configuration returns
    // early above until stop() clears this.
    hotKeyBindings_ = wanted;
    if (!services_.eventTapFactory) return;
    const auto valid = cfg.validated();
    auto hotKeys = std::make_shared<WindowSearchHotKeyRuntime>(valid.textSearchHotkey, valid.voiceSearchHotkey,
                                                               services_.eventTapFactory(EventKinds::keyboardAndClicks),
                                                               services_.clock);
    // With both hotkeys empty, hotKeys_ stays null and no tap is started.
    if (!hotKeys->hasProcessors()) return;
    // Callbacks are assigned before start(), as events may arrive on another thread as soon as the
    // tap is live.
    hotKeys->onTextSearch = onTextSearchHotkey;
    hotKeys->onVoiceOutput = onVoiceHotkey;
    hotKeys->start();
    hotKeys_ = std::move(hotKeys);
}

std::vector<WindowIndexEntry> WindowSearchRuntime::indexEntries() const {
    // Returns a copy, so ranking runs without holding storeLock_.
    std::lock_guard lock(storeLock_);
    return index_.entries();
}

WindowSearchConfiguration WindowSearchRuntime::configuration() const {
    std::lock_guard lock(lock_);
    return config_;
}

WindowSearchRuntimeComponents WindowSearchRuntime::components() const {
    // The copy shares ownership, so a pass can go on using a component that apply() has since
    // replaced.
    std::lock_guard lock(lock_);
    return components_;
}

void WindowSearchRuntime::send(WindowSearchEvent::Kind kind) const {
    // The timestamp is taken at sending, on the wall clock; without a listener the event is
    // dropped.
    if (onEvent) onEvent(WindowSearchEvent{std::move(kind), services_.clock->wallNow()});
}

void WindowSearchRuntime::closeWithoutAct(bool showProgress) const {
    if (!showProgress) return;
    // An Acted event without a window, followed by Finished, gives observers the same ending as a
    // successful search.
    send(WindowSearchEvent::Acted{std::nullopt, false});
    send(WindowSearchEvent::Finished{});
}

// ---- Refresh ---------------------------------------------------------------------------------

std::shared_ptr<WindowSearchRuntime::Refresh> WindowSearchRuntime::startOrJoinRefresh(const WindowSearchConfiguration& cfg,
                                                                                      bool showProgress) {
    // Fetched before refreshLock_ is taken, so lock_ is never acquired inside it here.
    auto pass = components();
    std::shared_ptr<Refresh> refresh;
    {
        std::lock_guard lock(refreshLock_);
        // A joining caller gets the running refresh as it is; its own configuration and progress
        // flag have no effect.
        if (inFlightRefresh_) return inFlightRefresh_;
        refresh = std::make_shared<Refresh>(cfg, showProgress, std::move(pass), services_.clock->wallNow());
        // The future is created before the refresh is published, so a joiner always finds a valid
        // one to wait on.
        refresh->done = refresh->finished.get_future().share();
        inFlightRefresh_ = refresh;
    }
    // Its waiters are released when the work ends, also when a stopped group drops it unrun.
    auto finish = std::shared_ptr<Refresh>(refresh.get(), [refresh](Refresh*) { refresh->finished.set_value(); });
    // The task holds the runtime weakly: if the runtime is gone, nothing runs, yet releasing
    // finish still wakes the waiters.
    tasks_.postBlocking(
        [weak = weak_from_this(), refresh, finish] {
            if (auto self = weak.lock()) self->runRefresh(refresh);
        },
        "q.search.index");
    return refresh;
}

void WindowSearchRuntime::cancelTasks() {
    std::shared_ptr<Refresh> refresh;
    std::shared_ptr<Enrichment> enrichment;
    {
        std::lock_guard lock(refreshLock_);
        // Emptying the slots under the lock lets the next search start a new refresh at once,
        // while the old one winds down. The warmed handle goes too, as it may be the same refresh.
        refresh = std::exchange(inFlightRefresh_, nullptr);
        enrichment = std::exchange(inFlightEnrich_, nullptr);
        warmRefresh_.reset();
    }
    // Only a request: the work ends when it next checks its token, and searches already waiting
    // are released at that point.
    if (refresh) refresh->stop.request_stop();
    stopEnrichment(enrichment);
}

// ---- Describer model -------------------------------------------------------------------------

void WindowSearchRuntime::reportDescriberDiskStatus(WindowSearchConfiguration::DescribeBackend backend) {
    // Only the on-device backend has a model to look for on disk; the others report the unknown
    // status directly on the calling thread.
    if (backend != WindowSearchConfiguration::DescribeBackend::onDeviceVLM) {
        if (onModelStatusChanged) onModelStatusChanged(ModelStatus::unknown());
        return;
    }
    auto describer = components().describer;
    // Availability may load or probe the model: never on the caller's (main) thread.
    tasks_.postBlocking(
        [weak = weak_from_this(), describer = std::move(describer)] {
            auto self = weak.lock();
            if (!self || !self->onModelStatusChanged) return;
            // A missing describer counts as not downloaded, and an available model is reported as
            // unknown, not as loaded.
            const bool available = describer && describer->isAvailable();
            self->onModelStatusChanged(available ? ModelStatus::unknown() : ModelStatus::notDownloaded());
        },
        "q.search.model");
}

void WindowSearchRuntime::startIdleSweep() {
    if (!services_.maintenanceTicker) return;
    (void)services_.maintenanceTicker->start([weak = weak_from_this(), policy = lifecyclePolicy_](WallTime tick) {
        // The describer is looked up again at each tick, so a replacement made by apply() is the
        // one swept.
        if (auto self = weak.lock()) self->sweepDescriber(self->components().describer, policy, tick);
    });
}

void WindowSearchRuntime::sweepDescriber(std::shared_ptr<WindowDescribing> describer,
                                         const ModelLifecyclePolicy& policy, WallTime now) const {
    // The task shares ownership, so a describer already removed from the components lives until
    // its sweep has run.
    if (!describer) return;
    tasks_.postBlocking([describer = std::move(describer), policy, now] { describer->idleSweep(policy, now); },
                        "q.search.model");
}

void WindowSearchRuntime::runRefresh(const std::shared_ptr<Refresh>& refresh) {
    bool started = false;
    {
        std::lock_guard lock(lock_);
        started = started_;
    }
    // The runtime may have stopped while the task was queued; the slot below is cleared in that
    // case as well.
    if (started) {
        const auto windows = listWindows();
        // Stored so that a search which reuses a warmed refresh can report the window count again.
        refresh->listed = static_cast<std::int64_t>(windows.size());
        if (refresh->showProgress) send(WindowSearchEvent::Enumerated{static_cast<std::int64_t>(windows.size())});
        reindex(windows, refresh->cfg, refresh->showProgress, refresh->pass, refresh->stop.get_token());
    }
    // Only this refresh's own handle: a newer refresh may have taken the slot after a cancel.
    std::lock_guard lock(refreshLock_);
    if (inFlightRefresh_ == refresh) inFlightRefresh_.reset();
}

// A window is stale when it has no recorded capture, when its ID now belongs to a different owner,
// or when its last capture is at least staleCaptureSeconds old.
std::set<std::uint32_t> WindowSearchRuntime::staleIDs(const std::vector<WindowInfo>& windows, WallTime now) const {
    std::set<std::uint32_t> stale;
    std::lock_guard lock(storeLock_);
    for (const auto& window : windows) {
        const auto last = captureTimes_.find(window.windowID);
        if (last == captureTimes_.end() || !(last->second.owner == CaptureOwner::of(window)) ||
            std::chrono::duration<double>(now - last->second.value).count() >= staleCaptureSeconds)
            stale.insert(window.windowID);
    }
    return stale;
}

void WindowSearchRuntime::retainCaches(const std::vector<WindowInfo>& present, const std::set<std::string>& denylist) {
    std::map<std::uint32_t, CaptureOwner> owners;
    // Denied windows are left out of the owner map, so their cached thumbnails and times are
    // erased just like those of closed windows.
    for (const auto& window : present)
        if (!WindowSearchConfiguration::isSensitive(window.bundleID, denylist))
            owners.emplace(window.windowID, CaptureOwner::of(window));
    const auto gone = [&](const auto& item) {
        const auto owner = owners.find(item.first);
        // The ID alone is not enough: the owner must match too, or a reused ID would inherit
        // another window's thumbnail.
        return owner == owners.end() || !(owner->second == item.second.owner);
    };
    std::lock_guard lock(storeLock_);
    std::erase_if(thumbnails_, gone);
    std::erase_if(captureTimes_, gone);
}

// Runs in phases: redact and compare, choose the targets, analyse them in parallel, reuse earlier
// descriptions, then store everything in one step. The index stays readable during the slow middle
// part, because storeLock_ is held only for short lookups and for the final merge.
void WindowSearchRuntime::reindex(const std::vector<WindowInfo>& current, const WindowSearchConfiguration& cfg,
                                  bool showProgress, const WindowSearchRuntimeComponents& pass, std::stop_token stop) {
    const auto denylist = denylistOf(cfg);
    const auto denied = [&](const WindowInfo& w) { return WindowSearchConfiguration::isSensitive(w.bundleID, denylist); };
    std::vector<WindowInfo> present;
    present.reserve(current.size());
    // Titles of denied windows are replaced before the comparison, so the index never receives the
    // real ones from here.
    for (const auto& window : current)
        present.push_back(denied(window) ? window.redactingTitle(std::string(WindowSearchConfiguration::privateTitle))
                                         : window);

    WindowIndex::Diff diff;
    {
        std::lock_guard lock(storeLock_);
        diff = index_.diff(present);
    }
    const auto now = services_.clock->wallNow();
    const auto stale = staleIDs(diff.unchanged, now);

    std::vector<WindowInfo> targets;
    const auto consider = [&](const WindowInfo& w) {
        // Denied windows are not captured at all; they return below as metadata-only entries.
        if (denied(w)) return;
        // The wider scope takes every window with an area, including minimised ones; the other
        // needs a window that is on screen and not minimised.
        const bool inScope = cfg.captureScope == WindowSearchConfiguration::CaptureScope::allWindows
                                 ? (w.frame.size.width > 0 && w.frame.size.height > 0)
                                 : (w.isOnScreen && !w.isMinimized);
        if (inScope) targets.push_back(w);
    };
    for (const auto& w : diff.newWindows) consider(w);
    for (const auto& w : diff.changed) consider(w);
    // Unchanged metadata does not prove unchanged content, so these windows are captured again
    // once their last capture is stale.
    for (const auto& w : diff.unchanged)
        if (stale.contains(w.windowID)) consider(w);

    const bool wantsEnrich = wantsEnrichment(cfg, pass.describer, showProgress);

    // The analyses: one worker fewer than there are cores, at least one.
    std::vector<Analysis> results(targets.size());
    const unsigned cores = services_.activeProcessorCount > 0 ? services_.activeProcessorCount
                                                              : std::max(1u, std::thread::hardware_concurrency());
    // With 8 cores, 10 targets get 7 workers and 3 targets get 3. On a single core the minimum
    // gives 0, which is raised to 1.
    const std::size_t width = std::max<std::size_t>(1, std::min<std::size_t>(cores - 1, targets.size()));
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        lowerCurrentThreadPriority();
        // The atomic counter hands each index to exactly one worker, so a slow window delays only
        // the worker that has it.
        for (std::size_t i; (i = next.fetch_add(1)) < targets.size();)
            results[i] = analyze(targets[i], cfg, wantsEnrich, showProgress, pass, stop);
    };
    {
        // Every analysis runs on a thread of its own: a lowered priority cannot be raised again,
        // and the calling pool thread must keep its own.
        std::vector<std::jthread> workers;
        // The threads join at the end of this scope, so the results below are complete before they
        // are read.
        for (std::size_t i = 0; i < width; ++i) workers.emplace_back(worker);
    }
    // A window that shows what it showed when it was described keeps its description and the
    // vectors made with it; describing it again would only repeat the upload. Descriptions go to
    // the first few windows that still need one.
    const auto describable = static_cast<std::size_t>(std::max<std::int64_t>(0, cfg.describeMaxWindows));
    std::vector<WindowIndexEntry> analysed;
    std::vector<EnrichJob> jobs;
    analysed.reserve(results.size());
    for (auto& result : results) {
        // analyze() sets the metrics after a successful capture; entries without them have no new
        // text to compare with the stored one.
        if (result.entry.metrics) {
            std::optional<WindowIndexEntry> stored;
            {
                std::lock_guard lock(storeLock_);
                stored = index_.entry(result.entry.id());
            }
            if (stored && keepsDescription(*stored, result.entry)) {
                auto& entry = result.entry;
                entry.description = stored->description;
                entry.embeddings = stored->embeddings;
                // The fresh hash was made without a description, so it has to be recomputed now
                // that one is carried over.
                entry.contentHash = WindowIndex::contentHash(entry.ref, entry.vurText, entry.description, entry.tabs);
                entry.metrics->describeMs = stored->metrics ? stored->metrics->describeMs : std::nullopt;
                entry.provenance = stored->provenance;
                // Dropping the job also keeps this window from using up one of the describable
                // places.
                result.job.reset();
            }
        }
        analysed.push_back(std::move(result.entry));
        // Windows beyond the limit are still indexed with their text and vectors, only without a
        // description job.
        if (result.job && jobs.size() < describable) jobs.push_back(std::move(*result.job));
    }
    results.clear();
    // In blocking mode the descriptions are made before the entries are stored, so the search
    // waiting on this refresh can rank by them. Otherwise the jobs start after the merge below,
    // when the index already holds their entries.
    if (wantsEnrich && cfg.describeBlocking && !jobs.empty())
        describeBlocking(analysed, jobs, cfg, showProgress, pass.describer, stop);

    std::set<std::uint32_t> analysedIDs;
    for (const auto& entry : analysed) analysedIDs.insert(entry.id());
    std::vector<WindowIndexEntry> upserts;
    {
        // The carried entries, the upsert and the removal of closed windows share one lock, so a
        // reader never sees the index half updated.
        std::lock_guard lock(storeLock_);
        for (const auto& window : present) {
            if (analysedIDs.contains(window.windowID)) continue;
            const auto stored = index_.entry(window.windowID);
            // A denied window's content is never kept, whatever an earlier pass stored.
            if (denied(window) || !stored) {
                upserts.push_back(WindowIndexEntry::metadataOnly(window, now));
                continue;
            }
            // A window not analysed in this pass keeps its text, description and vectors and takes
            // over the current title, position and time; the hash is renewed because it covers the
            // window's metadata.
            auto carried = *stored;
            carried.ref = window;
            carried.lastSeen = now;
            carried.contentHash =
                WindowIndex::contentHash(window, carried.vurText, carried.description, carried.tabs);
            upserts.push_back(std::move(carried));
        }
        upserts.insert(upserts.end(), analysed.begin(), analysed.end());
        index_.upsert(upserts);
        std::set<std::uint32_t> presentIDs;
        for (const auto& window : present) presentIDs.insert(window.windowID);
        // The IDs come from the whole listing, not just the analysed part, so only windows that
        // have gone are removed.
        index_.retain(presentIDs);
    }
    retainCaches(present, denylist);
    if (wantsEnrich && !cfg.describeBlocking && !jobs.empty())
        spawnEnrich(std::move(jobs), cfg, showProgress, pass.describer);
}

WindowSearchRuntime::Analysis WindowSearchRuntime::analyze(const WindowInfo& window, const WindowSearchConfiguration& cfg,
                                                           bool wantsEnrich, bool showProgress,
                                                           const WindowSearchRuntimeComponents& pass,
                                                           std::stop_token stop) {
    // This time becomes both the capture time and lastSeen, so the entry is dated from before the
    // capture.
    const auto start = services_.clock->wallNow();
    // A cancelled pass or a missing capturer gives a bare entry and no job.
    if (stop.stop_requested() || !pass.capturer) return {WindowIndexEntry::metadataOnly(window, start), std::nullopt};
    const Clock& clock = *services_.clock;
    // Durations use the monotonic clock, so a change of the wall clock cannot distort them.
    auto clockStart = clock.now();
    auto image = pass.capturer->snapshot(window, stop);
    if (!image) {
        runtimeLog().debug("windowsearch capture failed for #{}", window.windowID);
        if (showProgress) send(WindowSearchEvent::Captured{window.windowID, false});
        return {WindowIndexEntry::metadataOnly(window, start), std::nullopt};
    }
    const double captureMs = millisecondsSince(clockStart, clock);
    if (showProgress) send(WindowSearchEvent::Captured{window.windowID, true});
    {
        // Recorded only after a successful capture: a window whose first capture failed has no
        // time, counts as stale and is tried again.
        std::lock_guard lock(storeLock_);
        captureTimes_[window.windowID] = {CaptureOwner::of(window), start};
    }
    // The silent tier never opens the picker, so it stores no thumbnails.
    if (showsProgress(cfg)) {
        // The capturer's own thumbnail saves decoding and encoding the whole window again.
        std::optional<std::vector<std::uint8_t>> thumbnail = std::move(image->thumbnailPng);
        if (!thumbnail)
            if (const auto* png = image->handle.asPng()) thumbnail = thumbnailPng(png->bytes, thumbnailMaxPixels);
        // Saved with the window's owner, which is checked again before the picker may show it.
        if (thumbnail) {
            std::lock_guard lock(storeLock_);
            thumbnails_[window.windowID] = {CaptureOwner::of(window), std::move(*thumbnail)};
        }
    }

    clockStart = clock.now();
    std::string vurText;
    // Without a recogniser the text stays empty and the window is indexed by its names and tabs.
    // Lines are joined with newlines, with none at the end.
    if (services_.recognizer) {
        const auto lines = services_.recognizer->recognizeText(*image, stop);
        for (std::size_t i = 0; i < lines.size(); ++i) vurText += (i == 0 ? "" : "\n") + lines[i];
    }
    const double vurMs = millisecondsSince(clockStart, clock);
    // Counts user-perceived characters and not bytes, so an accented letter counts once.
    if (showProgress) send(WindowSearchEvent::Vur{window.windowID, static_cast<std::int64_t>(Text::graphemeCount(vurText))});

    std::vector<TabInfo> tabs;
    if (cfg.indexTabs && pass.tabEnumerator) tabs = pass.tabEnumerator->tabs(window, stop);

    // No description exists yet, so these chunks and their vectors cover only the names, the text
    // and the tabs.
    const auto chunks = chunker().chunks(window.appName, window.title, vurText, std::nullopt, tabs);
    clockStart = clock.now();
    std::vector<EmbeddingView> views;
    if (!chunks.isEmpty() && services_.embedder) {
        std::vector<std::string> texts;
        for (const auto& chunk : chunks) texts.push_back(chunk.text);
        const auto vectors = services_.embedder->embed(texts, stop);
        // Vectors are matched to chunks by position. The smaller count guards against an embedder
        // that returns fewer vectors than texts, and empty vectors are skipped.
        for (std::size_t i = 0; i < std::min(vectors.size(), chunks.count()); ++i)
            if (!vectors[i].empty()) views.push_back(EmbeddingView{chunks.chunks[i].kind, vectors[i]});
    }
    const double embedMs = millisecondsSince(clockStart, clock);
    WindowEmbeddings embeddings(std::move(views));
    if (showProgress && !embeddings.isEmpty())
        send(WindowSearchEvent::Embedded{window.windowID, static_cast<std::int64_t>(embeddings.views.size())});

    Analysis analysis;
    auto& entry = analysis.entry;
    entry.ref = window;
    entry.vurText = vurText;
    entry.embeddings = std::move(embeddings);
    entry.lastSeen = start;
    // Hashed without a description; reindex() computes it again if it carries one over.
    entry.contentHash = WindowIndex::contentHash(window, vurText, std::nullopt, tabs);
    entry.tabs = tabs;
    entry.metrics = StageMetrics{captureMs, vurMs, std::nullopt, embedMs};
    entry.provenance = AnalysisProvenance::forOutcome(cfg, false, false,
                                                      services_.embedder ? services_.embedder->dimensions() : 0,
                                                      pass.describer ? pass.describer->label() : std::string());
    if (wantsEnrich) {
        image->pixels.reset();  // a job waits with the PNG alone
        image->thumbnailPng.reset();
        // The entry already has its own copies of the text and tabs, so they can be moved into the
        // job here. The entry's content hash goes along with them.
        analysis.job = EnrichJob{window, std::move(*image), std::move(vurText), std::move(tabs), entry.contentHash};
    }
    return analysis;
}

void WindowSearchRuntime::syncMetadataOnly(const std::vector<WindowInfo>& current, const std::set<std::string>& denylist) {
    const auto now = services_.clock->wallNow();
    // Held for the whole pass, so the stored entries read here cannot change before they are
    // written back.
    std::lock_guard lock(storeLock_);
    std::vector<WindowIndexEntry> upserts;
    std::set<std::uint32_t> ids;
    for (const auto& window : current) {
        ids.insert(window.windowID);
        const auto stored = index_.entry(window.windowID);
        // New windows have nothing stored, and denied ones lose whatever was; both are reduced to
        // metadata.
        if (!stored || WindowSearchConfiguration::isSensitive(window.bundleID, denylist)) {
            upserts.push_back(WindowIndexEntry::metadataOnly(window, now));
            continue;
        }
        WindowIndexEntry entry;
        entry.ref = window;
        entry.vurText = stored->vurText;
        entry.description = stored->description;
        entry.embeddings = stored->embeddings;
        entry.lastSeen = now;
        // The entry built here has no tabs, so its hash is taken with an empty tab list as well.
        entry.contentHash = WindowIndex::contentHash(window, entry.vurText, entry.description, {});
        upserts.push_back(std::move(entry));
    }
    index_.upsert(upserts);
    index_.retain(ids);
}

// ---- Search ----------------------------------------------------------------------------------

WindowSearchRuntime::Ranked WindowSearchRuntime::runRanked(const std::string& query, std::stop_token stop) {
    Ranked ranked;
    bool started = false;
    {
        std::lock_guard lock(lock_);
        // One copy of the configuration serves the whole search and is returned with the hits, so
        // a concurrent apply() cannot mix two settings.
        ranked.cfg = config_;
        started = started_;
    }
    if (!started) {
        runtimeLog().debug("windowsearch search ignored — runtime not started");
        // The empty result still carries the configuration, from which callers decide whether to
        // show progress.
        return ranked;
    }
    const auto& cfg = ranked.cfg;
    const bool showProgress = showsProgress(cfg);
    if (showProgress) send(WindowSearchEvent::Started{query, cfg.describeModelLabel()});

    if (refreshWanted(cfg)) {
        // The refresh that opening the prompt started serves the search typed into it: one
        // refresh per search.
        if (auto warmed = takeWarmRefresh()) {
            warmed->done.wait();
            // A warmed refresh may have sent its count before this search announced itself, so the
            // count is repeated after Started.
            if (showProgress) send(WindowSearchEvent::Enumerated{warmed->listed.load()});
        } else {
            // The temporary handle lives until the wait returns. If a refresh is already running,
            // this joins it and does not capture everything twice.
            startOrJoinRefresh(cfg, showProgress)->done.wait();
        }
    } else {
        const auto denylist = denylistOf(cfg);
        auto windows = listWindows();
        // The same redaction as in reindex(), needed here because this path writes to the index
        // directly.
        for (auto& window : windows)
            if (WindowSearchConfiguration::isSensitive(window.bundleID, denylist))
                window = window.redactingTitle(std::string(WindowSearchConfiguration::privateTitle));
        if (showProgress) send(WindowSearchEvent::Enumerated{static_cast<std::int64_t>(windows.size())});
        syncMetadataOnly(windows, denylist);
        retainCaches(windows, denylist);
    }

    // Without an embedder the query vector is empty, and ranking still runs.
    const auto queryVector = services_.embedder ? services_.embedder->embed(query, stop) : std::vector<float>{};
    // Read after the refresh or sync above, so the ranking sees its results.
    const auto entries = indexEntries();
    const SearchRanker ranker(SearchRanker::runtimeWeights, SearchRanker::runtimeRecencyHalfLife);
    ranked.scored = ranker.rankDetailed(query, queryVector, entries, services_.clock->wallNow(), cfg.maxResults);
    if (showProgress) {
        std::vector<HitSummary> summaries;
        for (std::size_t i = 0; i < std::min(ranked.scored.size(), maxRankedSummaries); ++i) {
            const auto& hit = ranked.scored[i].hit;
            summaries.push_back(HitSummary{hit.id(), hit.entry.ref.appName, hit.entry.ref.title, hit.score});
        }
        send(WindowSearchEvent::Ranked{std::move(summaries)});
    }
    // The placeholder is logged instead of the query, which may contain private text.
    runtimeLog().info("windowsearch \"{}\" → {} hits over {} windows", Log::privateValue, ranked.scored.size(),
                      entries.size());
    return ranked;
}

bool WindowSearchRuntime::act(const WindowIndexEntry& entry, const std::string& query, bool showProgress) {
    bool raised = false;
    // A matching tab is selected first; if that fails, the window as a whole is raised, so the
    // user still gets to the right window.
    if (const auto tab = WindowSearchTabMatch::bestTab(query, entry.tabs)) {
        std::shared_ptr<TabEnumerating> tabs;
        {
            // Only the pointer is copied under the lock; selecting a tab calls out of the
            // process's own state and must not block other callers.
            std::lock_guard lock(lock_);
            tabs = components_.tabEnumerator;
        }
        raised = tabs && tabs->selectTab(*tab, entry.ref);
        if (!raised && services_.focuser) raised = services_.focuser->raise(entry.ref);
    } else if (services_.focuser) {
        raised = services_.focuser->raise(entry.ref);
    }
    if (showProgress) {
        send(WindowSearchEvent::Acted{entry.id(), raised});
        send(WindowSearchEvent::Finished{});
    }
    runtimeLog().info("windowsearch act → {} #{} raised={}", entry.ref.appName, entry.id(), raised);
    return raised;
}

// Runs one round per query: rank, pick automatically or ask, then act, close, or loop with a newly
// acquired query. Returns true only when a window or tab was really raised. After each step that
// can block, the stop token is checked, and a stopped search returns without sending closing
// events.
bool WindowSearchRuntime::searchAndAct(const std::string& initialQuery, WindowSearchInput input, std::stop_token stop) {
    {
        std::lock_guard lock(lock_);
        if (!started_) return false;
    }
    std::string query = initialQuery;
    for (;;) {
        if (stop.stop_requested()) return false;
        const auto ranked = runRanked(query, stop);
        if (stop.stop_requested()) return false;
        const auto& cfg = ranked.cfg;
        const bool showProgress = showsProgress(cfg);
        const auto& scored = ranked.scored;
        if (scored.empty()) {
            closeWithoutAct(showProgress);
            return false;
        }
        // With no progress shown or no picker attached, the best hit is taken without asking.
        if (!showProgress || !chooseHit) {
            if (stop.stop_requested()) return false;
            return act(scored.front().hit.entry, query, showProgress);
        }

        if (cfg.autoPick == WindowSearchConfiguration::AutoPickPolicy::whenConfident) {
            const double top = scored[0].hit.score;
            // A single hit is compared with 0, so its margin is its whole score.
            const double second = scored.size() > 1 ? scored[1].hit.score : 0;
            // Both conditions must hold. A top score of 2.0 gives about 85, enough for a
            // confidence of 80; with a second score of 1.7 the margin is 0.3, which passes a limit
            // of 0.2 but not one of 0.5.
            if (top > 0 && top / 2.35 * 100 >= static_cast<double>(cfg.autoPickConfidence) &&
                cfg.autoPickMargin <= top - second) {
                if (stop.stop_requested()) return false;
                return act(scored.front().hit.entry, query, true);
            }
        }

        // A thumbnail only of the very window ranked, and never of a denied application's.
        const auto denylist = denylistOf(cfg);
        WindowThumbnails thumbnails;
        {
            std::lock_guard lock(storeLock_);
            // The same limit goes to make() below, so only hits that can become rows are looked
            // up. The images are copied, so the lock is free while the picker is open.
            for (std::size_t i = 0; i < scored.size() && static_cast<std::int64_t>(i) < cfg.pickerLimit; ++i) {
                const auto& ref = scored[i].hit.entry.ref;
                const auto found = thumbnails_.find(ref.windowID);
                if (found != thumbnails_.end() && found->second.owner == CaptureOwner::of(ref) &&
                    !WindowSearchConfiguration::isSensitive(ref.bundleID, denylist))
                    thumbnails.emplace(ref.windowID, found->second.value);
            }
        }
        // Built from the thumbnails actually found, so a row claims one only if the picker
        // receives it.
        std::set<std::uint32_t> thumbnailIDs;
        for (const auto& item : thumbnails) thumbnailIDs.insert(item.first);
        const auto state = WindowSearchPickerViewState::make(scored, query, thumbnailIDs, cfg.pickerLimit);
        if (stop.stop_requested()) return false;
        const auto outcome = chooseHit(state, thumbnails, input, stop);
        if (stop.stop_requested()) return false;

        if (outcome.outcome == WindowPickerOutcome::Case::pick) {
            // The chosen ID is searched among all the hits; an ID that is not there ends the
            // search without raising anything.
            for (const auto& hit : scored)
                if (hit.hit.id() == outcome.windowID) return act(hit.hit.entry, query, true);
            closeWithoutAct(true);
            return false;
        }
        // Without a reacquire callback a retry cannot get a new query, so it ends like a cancel.
        if (outcome.outcome == WindowPickerOutcome::Case::cancel || !reacquire) {
            closeWithoutAct(true);
            return false;
        }
        // The input kind is passed on, so a spoken query is asked for by voice again; no answer
        // closes the search.
        auto again = reacquire(input, query, stop);
        if (stop.stop_requested()) return false;
        if (!again) {
            closeWithoutAct(true);
            return false;
        }
        {
            // The user may have taken a while to answer, and the runtime may have been stopped
            // meanwhile.
            std::lock_guard lock(lock_);
            if (!started_) return false;
        }
        // The new query goes through a full round, including another refresh or sync.
        query = *again;
    }
}

// Ranks only: nothing is raised and no picker opens. The score breakdowns are dropped.
std::vector<SearchHit> WindowSearchRuntime::search(const std::string& query, std::stop_token stop) {
    std::vector<SearchHit> hits;
    for (auto& scored : runRanked(query, stop).scored) hits.push_back(std::move(scored.hit));
    return hits;
}

// Raises the best hit without a picker or confidence test, whatever the autoPick setting; an empty
// result closes the progress display.
bool WindowSearchRuntime::raiseTop(const std::string& query, std::stop_token stop) {
    const auto ranked = runRanked(query, stop);
    const bool showProgress = showsProgress(ranked.cfg);
    if (!ranked.scored.empty()) return act(ranked.scored.front().hit.entry, query, showProgress);
    closeWithoutAct(showProgress);
    runtimeLog().info("windowsearch raiseTop \"{}\" — no match", Log::privateValue);
    return false;
}

}  // namespace quorlane
