/*
 * Turns a start request into one numbered search task: a query is typed, spoken or passed in,
 * handed to runSearch, and the task ends when done is called. Replies that come back through
 * callbacks carry the task number, so a reply for a cancelled task changes nothing. Runtime events
 * take a separate path: they are folded into the trace, and the flags beside it decide whether the
 * overlay is redrawn or hidden. Cancelling clears the task first and closes the panels afterwards,
 * because closing them produces replies of its own.
 */
#include "app/search/WindowSearchBridge.hpp"

#include "app/search/WindowPickerPanel.hpp"
#include "app/search/WindowSearchInputPanel.hpp"
#include "app/search/WindowSearchTraceOverlay.hpp"
#include "base/Log.hpp"

namespace quorlane {

// The one destruction watcher is shared by the overlay, the prompt and the picker. An overlay
// passed in keeps whatever watcher it was built with.
WindowSearchBridge::WindowSearchBridge(Services services, std::unique_ptr<WindowSearchTraceOverlay> overlay)
    : services_(std::move(services)),
      overlay_(overlay ? std::move(overlay) : std::make_unique<WindowSearchTraceOverlay>(services_.promptDestruction)),
      input_(std::make_unique<WindowSearchInputPanel>(services_.promptDestruction)),
      picker_(std::make_unique<WindowPickerPanel>(services_.promptDestruction)) {}

WindowSearchBridge::~WindowSearchBridge() {
    // Ended before the members go: a prompt or picker destroyed while it waits still answers, and
    // that answer must find the owner expired instead of calling into a half-destroyed bridge.
    lifetime_.end();
    overlay_->onCancel = nullptr;
}

void WindowSearchBridge::startWindowSearch(WindowSearchInput input) {
    if (busy_) return;
    // Without a coordinator no reason is asked for; the start goes on, and obtained ends the task
    // once the query arrives.
    if (services_.coordinatorReady && services_.coordinatorReady() && services_.unavailableReason) {
        if (const auto reason = services_.unavailableReason()) {
            presentWindowSearchUnavailable(*reason);
            return;
        }
    }
    beginTask();
    // Copied now because the answer may come after task_ has moved on; obtained compares the two.
    const std::uint64_t task = task_;
    const auto owner = lifetime_.owner();
    WindowSearchBridge* const object = this;
    const auto answer = [owner, object, task, input](std::optional<std::string> query) {
        if (!owner.expired()) object->obtained(task, input, std::move(query));
    };
    if (input == WindowSearchInput::voice) {
        if (services_.warm) services_.warm();
        const bool held = services_.pendingVoiceHeld && services_.pendingVoiceHeld();
        // With no voice capture the answer is given as none, which runs through obtained and
        // endTask and so clears busy_ again.
        if (services_.acquireVoiceQuery) services_.acquireVoiceQuery(held, answer);
        else answer(std::nullopt);
    } else {
        // The prompt first, so it is on screen before the refresh starts its work.
        acquireTextQuery("", answer);
        // The task may already be over when the prompt call returns, and then there is nothing to
        // warm up for.
        if (services_.warm && task_ == task) services_.warm();
    }
}

// There is no busy_ check here. Starting over a running task would give the new one its own number
// and leave the old one's completion without effect.
void WindowSearchBridge::startSearchWithQuery(std::string query, WindowSearchInput input) {
    beginTask();
    if (services_.warm) services_.warm();
    obtained(task_, input, std::move(query));
}

void WindowSearchBridge::beginTask() {
    busy_ = true;
    // Numbers start at 1 and are not reused, so 0 is free to mean no task, and a late reply for
    // task 3 cannot end task 4.
    task_ = ++lastTask_;
    const auto owner = lifetime_.owner();
    WindowSearchBridge* const object = this;
    overlay_->onCancel = [owner, object] {
        if (!owner.expired()) object->cancelWindowSearch();
    };
}

void WindowSearchBridge::obtained(std::uint64_t task, WindowSearchInput input, std::optional<std::string> query) {
    if (!query || task != task_ || !services_.coordinatorReady || !services_.coordinatorReady() ||
        !services_.runSearch) {
        // Does nothing for an outdated task, so the one branch serves both a missing query and a
        // late reply.
        endTask(task);
        return;
    }
    const auto owner = lifetime_.owner();
    WindowSearchBridge* const object = this;
    services_.runSearch(std::move(*query), input, [owner, object, task](bool) {
        if (!owner.expired()) object->endTask(task);
    });
}

void WindowSearchBridge::endTask(std::uint64_t task) {
    // A cancelled task finds another (or no) task current and leaves the flags to it.
    if (task != task_) return;
    task_ = 0;
    busy_ = false;
}

void WindowSearchBridge::cancelWindowSearch() {
    if (services_.cancelPendingVoiceStart) services_.cancelPendingVoiceStart();
    if (services_.cancelInFlight) services_.cancelInFlight();
    // Cleared before the panels are cancelled: the prompt's none comes straight back through
    // obtained, and endTask must then find a different number and leave the flags alone.
    task_ = 0;
    busy_ = false;
    overlay_->hide();
    input_->cancel();
    picker_->cancel();
}

void WindowSearchBridge::presentWindowSearchUnavailable(const std::string& reason) {
    Log::voiceCommands().error("window search not started: {}", reason);
    SearchAlert alert;
    alert.title = "Window search unavailable";
    alert.text = reason;
    const bool offerSettings = services_.waitsForScreenRecording && services_.waitsForScreenRecording();
    if (offerSettings) alert.buttons = {"Open Screen Recording Settings", "Cancel"};
    // Without a presenter the choice is -1, which matches no button. Index 0 means the settings
    // button only when offerSettings put it there.
    const int chosen = services_.alert ? services_.alert(alert) : -1;
    if (offerSettings && chosen == 0 && services_.openScreenRecordingSettings) services_.openScreenRecordingSettings();
}

void WindowSearchBridge::applyWindowSearchEvent(const WindowSearchEvent& event) {
    // The trace takes in the event before any branch, so a redraw below already includes it.
    trace_.apply(event);
    if (std::holds_alternative<WindowSearchEvent::Started>(event.kind)) {
        traceActive_ = true;
        raisedAWindow_ = false;
        lastRankCount_.reset();
        updateOverlay();
        return;
    }
    if (const auto* ranked = std::get_if<WindowSearchEvent::Ranked>(&event.kind)) {
        lastRankCount_ = std::int64_t(ranked->summaries.size());
        if (traceActive_) updateOverlay();
        return;
    }
    if (const auto* acted = std::get_if<WindowSearchEvent::Acted>(&event.kind)) {
        // An action that names a window but fails to raise it does not count, and the trace stays
        // up.
        raisedAWindow_ = acted->windowID.has_value() && acted->raised;
        if (raisedAWindow_) {
            traceActive_ = false;
            overlay_->hide();
        }
        return;
    }
    if (std::holds_alternative<WindowSearchEvent::Finished>(event.kind)) {
        traceActive_ = false;
        // With three ranked windows and none raised, the count of 3 hides the trace at once. With
        // no ranking or an empty one, the final state is drawn instead, so the user sees how the
        // search ended.
        if (raisedAWindow_ || lastRankCount_.value_or(0) > 0) overlay_->hide();
        else updateOverlay();
        return;
    }
    if (traceActive_) updateOverlay();
}

void WindowSearchBridge::updateOverlay() { overlay_->update(trace_.viewState()); }

void WindowSearchBridge::acquireTextQuery(const std::string& initial, Reply<std::optional<std::string>> reply) {
    input_->show(promptTitle, promptPlaceholder, initial, promptSubmit, std::move(reply));
    // window() is null if the prompt has already been answered, which keepClear ignores.
    // Registering the same reused window again has no effect either.
    overlay_->keepClear(input_->window());
}

void WindowSearchBridge::chooseHit(const WindowSearchPickerViewState& state,
                                   const std::map<std::uint32_t, std::vector<std::uint8_t>>& thumbnails,
                                   WindowSearchInput input, Reply<WindowPickerOutcome> reply) {
    // A search cancelled on its way here opens nothing.
    if (!busy_) {
        // The requester still gets its answer, so the search can come to an end.
        reply(WindowPickerOutcome::cancel());
        return;
    }
    picker_->present(state, thumbnails, input, std::move(reply));
    overlay_->keepClear(picker_->window());
}

void WindowSearchBridge::reacquire(WindowSearchInput input, const std::string& previousQuery,
                                   Reply<std::optional<std::string>> reply) {
    if (input == WindowSearchInput::voice) {
        // A repeated voice query is passed as not held, and the previous query is not used. A
        // typed one starts from the previous text.
        if (services_.acquireVoiceQuery) services_.acquireVoiceQuery(false, std::move(reply));
        else reply(std::nullopt);
        return;
    }
    acquireTextQuery(previousQuery, std::move(reply));
}

}  // namespace quorlane
