#include "dictation/PasteboardInjector.hpp"

#include <spdlog/spdlog.h>

#include <functional>
#include <utility>

#include "base/Log.hpp"
#include "base/MainThread.hpp"
#include "base/Request.hpp"
#include "dictation/ClipboardInsertionCoordinator.hpp"

namespace quorlane {

PasteboardInjector::PasteboardInjector(InjectStrategy strategy,
                                       std::shared_ptr<ClipboardInsertionCoordinator> coordinator,
                                       std::shared_ptr<MainThread> mainThread, ReplaceSelection replaceSelection)
    : strategy_(strategy),
      coordinator_(std::move(coordinator)),
      mainThread_(std::move(mainThread)),
      replaceSelection_(std::move(replaceSelection)) {}

bool PasteboardInjector::insert(const std::string& text, std::stop_token stop) {
    return insert(text, std::nullopt, std::move(stop));
}

bool PasteboardInjector::insertSpokenInto(const std::string& text, const SpokenWindow& spoken, std::stop_token stop) {
    return insert(text, std::optional(spoken), std::move(stop));
}

bool PasteboardInjector::insert(const std::string& text, const std::optional<SpokenWindow>& spoken, std::stop_token stop) {
    if (text.empty() || stop.stop_requested()) return false;
    switch (strategy_) {
    case InjectStrategy::pasteAndRestore: return stage(text, false, spoken, stop);
    case InjectStrategy::accessibility:
        if (replaceSelection_ && replaceSelection_(text, spoken, stop)) return true;
        if (stop.stop_requested()) return false;
        // Said every time: a take that went in by the paste should not pass for a direct one.
        Log::category("stt.inject").info("the focused element did not take the text directly; it is pasted");
        return stage(text, false, spoken, stop);
    case InjectStrategy::clipboardOnly: return stage(text, true, spoken, stop);
    }
    return false;
}

bool PasteboardInjector::stage(const std::string& text, bool copyingOnly, const std::optional<SpokenWindow>& spoken,
                               std::stop_token stop) {
    bool staged = false;
    if (!coordinator_) {
        staged = false;
    } else if (!mainThread_ || mainThread_->isCurrent()) {
        staged = coordinator_->insert(text, copyingOnly, stop, std::nullopt, {}, spoken);
    } else {
        // Read here, not on the main thread: an owner that never answers would freeze it.
        auto before = copyingOnly ? std::nullopt : coordinator_->readAhead();
        if (stop.stop_requested()) return false;
        // Work the main thread drops (it is shutting down) answers false rather than leaving
        // this thread waiting.
        // Answered once the take is known to have gone in (fetched by its target, or typed), not
        // when its keystroke was merely sent.
        staged = awaitAnswer<bool>(
            [&](std::function<void(bool)> answer) {
                mainThread_->post([answer, coordinator = coordinator_, text, copyingOnly, stop, before = std::move(before),
                                   spoken] { coordinator->insert(text, copyingOnly, stop, before, answer, spoken); });
            },
            false, stop);
    }
    if (!staged && stop.stop_requested()) return false;  // cancelled: not a failure to report
    if (!staged) Log::category("stt.inject").error("dictation insertion failed while staging text or posting paste events");
    return staged;
}

}  // namespace quorlane
