#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "dictation/Pasteboard.hpp"

namespace quorlane {

// Puts dictated text on the clipboard, pastes it and later puts the previous contents back. One
// per process, shared by every injector, so consecutive insertions see each other's pending
// restore. Main thread only (its scheduled restores run there too).
//
// On X11 the target application fetches the clipboard some time after the keystroke, so the
// restore waits until the staged text has been handed to the paste target, never before
// `restoreDelay`, or until somebody else puts something new on the clipboard. However late the
// target asks (it may be stopped or swapping), it gets the dictation, never the old contents,
// which may be a password; they are held until then. The first `quickPollPeriod` after the paste
// is watched closely, later the checks come less often.
class ClipboardInsertionCoordinator : public std::enable_shared_from_this<ClipboardInsertionCoordinator> {
public:
    using WriteString = std::function<bool(Pasteboard&, const std::string&)>;
    using PostPaste = std::function<bool()>;
    // Runs the action on the main thread after the given number of seconds.
    using ScheduleRestore = std::function<void(double seconds, std::function<void()> action)>;

    static constexpr double defaultRestoreDelay = 0.12;
    static constexpr double quickPollPeriod = 2.0;
    static constexpr double deliveryPollInterval = 0.02;
    static constexpr double lateDeliveryPollInterval = 0.25;

    // Make it with std::make_shared: a scheduled restore keeps it alive until it has run.
    ClipboardInsertionCoordinator(std::shared_ptr<Pasteboard> pasteboard, PostPaste postPaste,
                                  ScheduleRestore scheduleRestore, double restoreDelay = defaultRestoreDelay,
                                  WriteString writeString = {});

    // Stages the text and, unless `copyingOnly`, pastes it and schedules the restore. True when
    // the text was staged (and pasted).
    // `before` is the clipboard as readAhead() found it; without it the pasteboard is read here.
    bool insert(const std::string& text, bool copyingOnly, std::stop_token stop = {},
                std::optional<PasteboardSnapshot> before = std::nullopt);
    // The pasteboard's read-ahead: any thread, before insert() is called on the main thread.
    std::optional<PasteboardSnapshot> readAhead() { return pasteboard_->readAhead(); }

    bool hasPendingRestore() const { return pending_.has_value(); }
    std::uint64_t generation() const { return generation_; }

private:
    struct PendingRestore {
        std::uint64_t generation = 0;
        PasteboardSnapshot original;
        std::uint64_t changeCount = 0;
        std::uint64_t deliveriesAtPaste = 0;
    };

    void restore(std::uint64_t generation, double elapsed);

    std::shared_ptr<Pasteboard> pasteboard_;
    PostPaste postPaste_;
    ScheduleRestore scheduleRestore_;
    double restoreDelay_;
    WriteString writeString_;
    std::uint64_t generation_ = 0;
    std::optional<PendingRestore> pending_;
};

}  // namespace quorlane
