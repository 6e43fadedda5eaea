#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "base/Scheduler.hpp"
#include "base/TaskGroup.hpp"
#include "models/ModelLifecyclePolicy.hpp"
#include "models/ModelStatus.hpp"
#include "search/SearchRanker.hpp"
#include "search/WindowIndex.hpp"
#include "search/WindowPickerOutcome.hpp"
#include "search/WindowSearchCaptureIdentity.hpp"
#include "search/WindowSearchConfiguration.hpp"
#include "search/WindowSearchDescriberIdentity.hpp"
#include "search/WindowSearchEvent.hpp"
#include "search/WindowSearchHotKeyIdentity.hpp"
#include "input/EventKinds.hpp"
#include "input/HotKeyProcessor.hpp"
#include "search/WindowSearchInput.hpp"
#include "search/WindowSearchPickerViewState.hpp"
#include "search/WindowSearchTabIdentity.hpp"
#include "windows/CapturedImage.hpp"

namespace quorlane {

class ChunkCreator;
class Embedding;
class EventTapping;
class WindowSearchHotKeyRuntime;
class TabEnumerating;
class TextRecognizing;
class WindowCapturing;
class WindowDescribing;
class WindowEnumerating;
class WindowFocusing;

// The parts of the runtime that depend on the configuration, with the identities they were built for.
struct WindowSearchRuntimeComponents {
    std::shared_ptr<WindowCapturing> capturer;
    std::shared_ptr<WindowDescribing> describer;
    std::shared_ptr<TabEnumerating> tabEnumerator;
    WindowSearchCaptureIdentity captureIdentity;
    WindowSearchDescriberIdentity describerIdentity;
    WindowSearchTabIdentity tabIdentity;
};

struct WindowSearchRuntimeComponentFactory {
    std::function<std::shared_ptr<WindowCapturing>(const WindowSearchConfiguration&)> makeCapturer;
    std::function<std::shared_ptr<WindowDescribing>(const WindowSearchConfiguration&)> makeDescriber;
    std::function<std::shared_ptr<TabEnumerating>(const WindowSearchConfiguration&)> makeTabEnumerator;
};

// The window-search feature at run time: keeps an in-memory index of the open windows, refreshed
// on demand (when a search prompt opens or a search runs), ranks it against queries and brings the
// chosen window (or its best tab) to the front. Searches are blocking calls made off the main
// thread; start, stop, apply, warm and cancelInFlight come from the main thread.
class WindowSearchRuntime : public std::enable_shared_from_this<WindowSearchRuntime> {
public:
    struct Services {
        std::shared_ptr<WindowEnumerating> enumerator;
        std::shared_ptr<TextRecognizing> recognizer;
        std::shared_ptr<Embedding> embedder;
        std::shared_ptr<WindowFocusing> focuser;
        std::shared_ptr<Clock> clock;
        // Active cores, for the width of a refresh's analyses.
        unsigned activeProcessorCount = 0;
        // Makes the input subscription of the search hotkeys; none: no hotkeys.
        std::function<std::shared_ptr<EventTapping>(EventKinds)> eventTapFactory;
        // The runtime's subscription to the maintenance clock, for unloading an idle describer model.
        std::shared_ptr<MaintenanceTicking> maintenanceTicker;
        // Times the describe limit; none: the system scheduler.
        std::shared_ptr<Scheduler> scheduler;
        // This program's own windows (its prompt, picker, settings) are never indexed; 0: none.
        std::int32_t ownProcessID = 0;
    };

    using WindowThumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;
    // Blocking: shows the results picker and waits for the user's answer.
    using ChooseHit = std::function<WindowPickerOutcome(const WindowSearchPickerViewState&, const WindowThumbnails&,
                                                        WindowSearchInput, std::stop_token)>;
    // Blocking: asks the user for another query after a retry; none when they gave up.
    using Reacquire =
        std::function<std::optional<std::string>(WindowSearchInput, const std::string& previousQuery, std::stop_token)>;

    static constexpr double staleCaptureSeconds = 5;
    static constexpr int thumbnailMaxPixels = 320;
    static constexpr std::size_t maxRankedSummaries = 8;
    static constexpr double describeTimeoutSeconds = 45;
    // A search reuses the refresh its prompt started while that is at most this old.
    static constexpr double warmReuseSeconds = 30;

    // Make it with std::make_shared: refreshes hold it weakly.
    WindowSearchRuntime(Services services, WindowSearchRuntimeComponentFactory factory,
                        const WindowSearchConfiguration& configuration);
    ~WindowSearchRuntime();

    // Callbacks, set before start(); each may be empty. Called without locks, on the thread of
    // the work that raises them.
    std::function<void(const WindowSearchEvent&)> onEvent;
    // The describer model's status: `unknown`, or `notDownloaded` when the on-device model is missing.
    std::function<void(const ModelStatus&)> onModelStatusChanged;
    ChooseHit chooseHit;
    Reacquire reacquire;
    // The hotkeys' callbacks, copied into the hotkeys when they are built (start, or a new pair).
    std::function<void()> onTextSearchHotkey;
    std::function<void(HotKeyProcessor::Output)> onVoiceHotkey;

    bool start();
    void stop();
    void apply(const WindowSearchConfiguration& configuration);
    void warm();
    void cancelInFlight();

    // True when a window was brought forward.
    bool searchAndAct(const std::string& query, WindowSearchInput input, std::stop_token stop);
    std::vector<SearchHit> search(const std::string& query, std::stop_token stop);
    bool raiseTop(const std::string& query, std::stop_token stop);

    std::vector<WindowIndexEntry> indexEntries() const;
    WindowSearchConfiguration configuration() const;
    WindowSearchRuntimeComponents components() const;

    // The one chunker of every analysis and description.
    static const ChunkCreator& chunker();

private:
    struct Refresh;
    struct Enrichment;
    // A window to describe after its analysis; keeps the snapshot until then.
    struct EnrichJob {
        WindowInfo ref;
        CapturedImage image;
        std::string vurText;
        std::vector<TabInfo> tabs;
        std::int64_t baseHash = 0;
    };
    struct Analysis {
        WindowIndexEntry entry;
        std::optional<EnrichJob> job;
    };
    struct EnrichResult {
        std::string description;
        WindowEmbeddings embeddings;
        double confidence = 0;
        double describeMs = 0;
    };
    struct Ranked {
        WindowSearchConfiguration cfg;
        std::vector<SearchRanker::ScoredHit> scored;
    };

    std::shared_ptr<Refresh> startOrJoinRefresh(const WindowSearchConfiguration& cfg, bool showProgress);
    void runRefresh(const std::shared_ptr<Refresh>& refresh);
    void reindex(const std::vector<WindowInfo>& current, const WindowSearchConfiguration& cfg, bool showProgress,
                 const WindowSearchRuntimeComponents& pass, std::stop_token stop);
    Analysis analyze(const WindowInfo& window, const WindowSearchConfiguration& cfg, bool wantsEnrich,
                     bool showProgress, const WindowSearchRuntimeComponents& pass, std::stop_token stop);
    // Whether this refresh's analyses hand back description jobs.
    bool wantsEnrichment(const WindowSearchConfiguration& cfg, const std::shared_ptr<WindowDescribing>& describer,
                         bool showProgress);
    std::optional<EnrichResult> enrichOnce(const EnrichJob& job, const WindowSearchConfiguration& cfg,
                                           const std::shared_ptr<WindowDescribing>& describer, std::stop_token stop);
    void describeBlocking(std::vector<WindowIndexEntry>& entries, const std::vector<EnrichJob>& jobs,
                          const WindowSearchConfiguration& cfg, bool showProgress,
                          const std::shared_ptr<WindowDescribing>& describer, std::stop_token stop);
    void spawnEnrich(std::vector<EnrichJob> jobs, const WindowSearchConfiguration& cfg, bool showProgress,
                     std::shared_ptr<WindowDescribing> describer);
    void runEnrichment(const std::shared_ptr<Enrichment>& task);
    void reportDescribeFailure(const WindowSearchConfiguration& cfg, const std::string& label, const std::string& reason);
    // Cancels the refresh and the background descriptions in flight.
    void cancelTasks();
    static void stopEnrichment(const std::shared_ptr<Enrichment>& task);
    void reportDescriberDiskStatus(WindowSearchConfiguration::DescribeBackend backend);
    void startIdleSweep();
    // Lets a describer release its model once idle under `policy`, off the calling thread.
    void sweepDescriber(std::shared_ptr<WindowDescribing> describer, const ModelLifecyclePolicy& policy,
                        WallTime now) const;
    void syncMetadataOnly(const std::vector<WindowInfo>& current, const std::set<std::string>& denylist);
    Ranked runRanked(const std::string& query, std::stop_token stop);
    // Whether a fresh analysis shows what the stored, described entry showed.
    static bool keepsDescription(const WindowIndexEntry& stored, const WindowIndexEntry& fresh);
    // The open windows, without this program's own.
    std::vector<WindowInfo> listWindows() const;
    // The refresh the prompt's opening started, once, while it is fresh and was not cancelled.
    std::shared_ptr<Refresh> takeWarmRefresh();
    bool act(const WindowIndexEntry& entry, const std::string& query, bool showProgress);
    void send(WindowSearchEvent::Kind kind) const;
    void closeWithoutAct(bool showProgress) const;
    std::set<std::uint32_t> staleIDs(const std::vector<WindowInfo>& windows, WallTime now) const;
    // Keeps the thumbnails and capture times of the present windows only, and only while the
    // window number still belongs to the application that was captured and that is not denied.
    void retainCaches(const std::vector<WindowInfo>& present, const std::set<std::string>& denylist);
    void reconcileHotKeys(const WindowSearchConfiguration& cfg);
    void dropHotKeys();

    const Services services_;
    const WindowSearchRuntimeComponentFactory factory_;

    mutable std::mutex lock_;  // components_, config_, started_
    WindowSearchRuntimeComponents components_;
    WindowSearchConfiguration config_;
    bool started_ = false;

    // Touched only by start, stop and apply (the main thread).
    std::shared_ptr<WindowSearchHotKeyRuntime> hotKeys_;
    std::optional<WindowSearchHotKeyIdentity> hotKeyBindings_;

    // Never changed: idle unload after 300 s.
    const ModelLifecyclePolicy lifecyclePolicy_ = ModelLifecyclePolicy::defaultValue();

    std::mutex refreshLock_;  // inFlightRefresh_, inFlightEnrich_, enrichGeneration_
    std::shared_ptr<Refresh> inFlightRefresh_;
    std::shared_ptr<Enrichment> inFlightEnrich_;
    std::int64_t enrichGeneration_ = 0;
    std::shared_ptr<Refresh> warmRefresh_;

    std::mutex describeWarningsLock_;
    std::set<std::string> describeWarnings_;  // endpoints whose describe failure was logged

    // Whose window a cached capture was made of: X reuses window numbers, so the number alone
    // could hand one application's picture to another.
    struct CaptureOwner {
        std::int32_t pid = 0;
        std::optional<std::string> bundleID;
        std::string appName;
        static CaptureOwner of(const WindowInfo& window) { return {window.pid, window.bundleID, window.appName}; }
        bool operator==(const CaptureOwner&) const = default;
    };
    template <class T>
    struct Owned {
        CaptureOwner owner;
        T value;
    };

    mutable std::mutex storeLock_;  // index_, thumbnails_, captureTimes_
    WindowIndex index_;
    std::map<std::uint32_t, Owned<std::vector<std::uint8_t>>> thumbnails_;
    std::map<std::uint32_t, Owned<WallTime>> captureTimes_;

    // Refresh, enrichment and model work on the shared pool; stop() ends and joins it. Last, so
    // that it is joined before the members that work reads go away.
    mutable TaskGroup tasks_{"window search"};
};

}  // namespace quorlane
