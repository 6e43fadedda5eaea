#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Reply.hpp"
#include "app/search/SearchAlert.hpp"
#include "app/search/WindowSearchTraceOverlay.hpp"
#include "base/Lifetime.hpp"
#include "search/WindowPickerOutcome.hpp"
#include "search/WindowSearchEvent.hpp"
#include "search/WindowSearchInput.hpp"
#include "search/WindowSearchPickerViewState.hpp"
#include "search/WindowSearchTrace.hpp"

namespace quorlane {

class WindowDestructionWatching;
class WindowPickerPanel;
class WindowSearchInputPanel;

// The shell's side of window search: decides when a search may start, obtains the query (typed
// into the prompt or spoken), hands it to the runtime, keeps the trace overlay in step with the
// runtime's events, lets the user cancel and explains in an alert why search cannot start. At most
// one search runs at a time. Main thread only; the runtime's answers may arrive after the bridge
// is gone and are then dropped.
class WindowSearchBridge {
public:
    template <class T>
    using Reply = std::function<void(T)>;

    // What the bridge needs of the coordinator, the voice capture and the desktop; every member
    // is called on the main thread and may be left empty.
    struct Services {
        // Tells the query prompt, the results picker and the trace overlay when another client
        // destroys their window.
        std::shared_ptr<WindowDestructionWatching> promptDestruction;
        // False while there is no coordinator: nothing is searched.
        std::function<bool()> coordinatorReady;
        std::function<std::optional<std::string>()> unavailableReason;
        // Window search is registered and enabled and waits for the screen-recording permission.
        std::function<bool()> waitsForScreenRecording;
        std::function<void()> openScreenRecordingSettings;
        // Runs the search; `done` is called once on the main thread.
        std::function<void(std::string query, WindowSearchInput input, std::function<void(bool)> done)> runSearch;
        std::function<void()> warm;
        std::function<void()> cancelInFlight;
        // The voice capture: one spoken query (none when nothing usable was said).
        std::function<void(bool held, Reply<std::optional<std::string>> reply)> acquireVoiceQuery;
        std::function<void()> cancelPendingVoiceStart;
        std::function<bool()> pendingVoiceHeld;
        SearchAlertPresenter alert;
    };

    // The overlay may be given (tests drive its timer); by default a live one.
    explicit WindowSearchBridge(Services services, std::unique_ptr<WindowSearchTraceOverlay> overlay = nullptr);
    ~WindowSearchBridge();
    WindowSearchBridge(const WindowSearchBridge&) = delete;
    WindowSearchBridge& operator=(const WindowSearchBridge&) = delete;

    void startWindowSearch(WindowSearchInput input);
    // A search whose query is already known (a spoken command); the caller checked that none runs
    // and that search is available.
    void startSearchWithQuery(std::string query, WindowSearchInput input);
    // Stops whatever search is running or pending and closes the query prompt.
    void cancelWindowSearch();
    void presentWindowSearchUnavailable(const std::string& reason);
    void applyWindowSearchEvent(const WindowSearchEvent& event);
    void acquireTextQuery(const std::string& initial, Reply<std::optional<std::string>> reply);
    // The runtime's requests.
    void chooseHit(const WindowSearchPickerViewState& state, const std::map<std::uint32_t, std::vector<std::uint8_t>>& thumbnails,
                   WindowSearchInput input, Reply<WindowPickerOutcome> reply);
    void reacquire(WindowSearchInput input, const std::string& previousQuery, Reply<std::optional<std::string>> reply);

    bool busy() const { return busy_; }
    bool traceActive() const { return traceActive_; }
    bool raisedAWindow() const { return raisedAWindow_; }
    std::optional<std::int64_t> lastRankCount() const { return lastRankCount_; }
    const WindowSearchTrace& trace() const { return trace_; }
    WindowSearchTraceOverlay& overlay() { return *overlay_; }
    WindowSearchInputPanel& inputPanel() { return *input_; }
    WindowPickerPanel& picker() { return *picker_; }

    static constexpr const char* promptTitle = "Search Windows";
    static constexpr const char* promptPlaceholder = "e.g. github data processing";
    static constexpr const char* promptSubmit = "Search";

private:
    void beginTask();
    void obtained(std::uint64_t task, WindowSearchInput input, std::optional<std::string> query);
    void endTask(std::uint64_t task);
    void updateOverlay();

    Services services_;
    std::unique_ptr<WindowSearchTraceOverlay> overlay_;
    WindowSearchTrace trace_;
    std::unique_ptr<WindowSearchInputPanel> input_;
    std::unique_ptr<WindowPickerPanel> picker_;
    bool traceActive_ = false;
    bool raisedAWindow_ = false;
    std::optional<std::int64_t> lastRankCount_;
    bool busy_ = false;
    // The running search task's number (0: none); a task whose number is no longer current was
    // cancelled and must leave the flags alone.
    std::uint64_t task_ = 0;
    std::uint64_t lastTask_ = 0;
    Lifetime lifetime_;
};

}  // namespace quorlane
