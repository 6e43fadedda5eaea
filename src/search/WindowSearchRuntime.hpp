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

namespace quorlane {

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
    };

    using WindowThumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;
    // Blocking: shows the results picker and waits for the user's answer.
    using ChooseHit = std::function<WindowPickerOutcome(const WindowSearchPickerViewState&, const WindowThumbnails&,
                                                        WindowSearchInput)>;
    // Blocking: asks the user for another query after a retry; none when they gave up.
    using Reacquire = std::function<std::optional<std::string>(WindowSearchInput, const std::string& previousQuery)>;

    static constexpr double staleCaptureSeconds = 5;
    static constexpr int thumbnailMaxPixels = 320;
    static constexpr std::size_t maxRankedSummaries = 8;

    // Make it with std::make_shared: refreshes hold it weakly.
    WindowSearchRuntime(Services services, WindowSearchRuntimeComponentFactory factory,
                        const WindowSearchConfiguration& configuration);
    ~WindowSearchRuntime();

    // Callbacks, set before start(); each may be empty. Called without locks, on the thread of
    // the work that raises them.
    std::function<void(const WindowSearchEvent&)> onEvent;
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

private:
    struct Refresh;
    struct Ranked {
        WindowSearchConfiguration cfg;
        std::vector<SearchRanker::ScoredHit> scored;
    };

    std::shared_ptr<Refresh> startOrJoinRefresh(const WindowSearchConfiguration& cfg, bool showProgress);
    void runRefresh(const std::shared_ptr<Refresh>& refresh);
    void reindex(const std::vector<WindowInfo>& current, const WindowSearchConfiguration& cfg, bool showProgress,
                 const WindowSearchRuntimeComponents& pass, std::stop_token stop);
    WindowIndexEntry analyze(const WindowInfo& window, const WindowSearchConfiguration& cfg, bool showProgress,
                             const WindowSearchRuntimeComponents& pass, std::stop_token stop);
    void syncMetadataOnly(const std::vector<WindowInfo>& current, const std::set<std::string>& denylist);
    Ranked runRanked(const std::string& query, std::stop_token stop);
    bool act(const WindowIndexEntry& entry, const std::string& query, bool showProgress);
    void send(WindowSearchEvent::Kind kind) const;
    void closeWithoutAct(bool showProgress) const;
    std::set<std::uint32_t> staleIDs(const std::vector<WindowInfo>& windows, WallTime now) const;
    void retainCaches(const std::set<std::uint32_t>& present);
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

    std::mutex refreshLock_;  // inFlightRefresh_
    std::shared_ptr<Refresh> inFlightRefresh_;

    mutable std::mutex storeLock_;  // index_, thumbnails_, captureTimes_
    WindowIndex index_;
    WindowThumbnails thumbnails_;
    std::map<std::uint32_t, WallTime> captureTimes_;
};

}  // namespace quorlane
