#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "dictation/Pasteboard.hpp"

namespace quorlane {

// Puts dictated text on the clipboard, pastes it and later puts the previous contents back. One
// per process, shared by every injector, so consecutive insertions see each other. Main thread
// only (its scheduled checks run there too).
//
// The text is staged for the paste target alone (`Pasteboard::stage`): other applications read
// the person's own contents meanwhile. On X11 the target fetches some time after the keystroke,
// so the paste is owed until the target has been handed the text, never shorter than
// `restoreDelay`; then everybody gets the person's contents again. A take that comes while a
// paste is owed waits its turn: takes land one after another, in the order they came. A target
// that has not fetched after `giveUpAfter` seconds (no text field, a menu ate the keystroke) is
// given up on; the text stays with the recovery for "Paste Previous Dictation". When somebody
// else takes the clipboard meanwhile, theirs wins. Contents a read-ahead could not read
// completely are never written back in place of the real ones: such a take is typed instead.
class ClipboardInsertionCoordinator : public std::enable_shared_from_this<ClipboardInsertionCoordinator> {
public:
    using WriteString = std::function<bool(Pasteboard&, const std::string&)>;
    using PostPaste = std::function<bool()>;
    // Types the text into the focused window key by key; true when it was typed.
    using TypeText = std::function<bool(const std::string&)>;
    // Runs the action on the main thread after the given number of seconds.
    using ScheduleRestore = std::function<void(double seconds, std::function<void()> action)>;
    // Told the text of a paste given up on, so it can be offered again. Main thread.
    using GaveUp = std::function<void(const std::string& text)>;

    static constexpr double defaultRestoreDelay = 0.12;
    static constexpr double quickPollPeriod = 2.0;
    static constexpr double deliveryPollInterval = 0.02;
    static constexpr double lateDeliveryPollInterval = 0.25;
    static constexpr double defaultGiveUpAfter = 60.0;

    // Make it with std::make_shared: a scheduled check keeps it alive until it has run.
    ClipboardInsertionCoordinator(std::shared_ptr<Pasteboard> pasteboard, PostPaste postPaste,
                                  ScheduleRestore scheduleRestore, double restoreDelay = defaultRestoreDelay,
                                  WriteString writeString = {});

    void setTypeText(TypeText typeText) { typeText_ = std::move(typeText); }
    void setGiveUpAfter(double seconds) { giveUpAfter_ = seconds; }
    void setOnGiveUp(GaveUp onGiveUp) { onGiveUp_ = std::move(onGiveUp); }

    // Stages the text and, unless `copyingOnly`, pastes it and watches for the fetch. True when
    // the text was staged (and pasted), typed, or queued behind an owed paste.
    // `before` is the clipboard as readAhead() found it; without it the pasteboard is read here.
    bool insert(const std::string& text, bool copyingOnly, std::stop_token stop = {},
                std::optional<PasteboardReading> before = std::nullopt);
    // The pasteboard's read-ahead: any thread, before insert() is called on the main thread.
    std::optional<PasteboardReading> readAhead() { return pasteboard_->readAhead(); }

    // At quit, with the event loop ended: waits up to `bound` for owed and queued pastes, then
    // hands the clipboard on (`Pasteboard::keepAfterExit`, as long again at most).
    void finishAtQuit(std::chrono::milliseconds bound);

    // Whether a paste is owed or a take waits for its turn.
    bool hasPendingRestore() const { return owed_.has_value() || !queued_.empty(); }
    std::uint64_t generation() const { return generation_; }

private:
    enum class Mode { paste, copy, type };
    struct Take {
        std::string text;
        Mode mode = Mode::paste;
        std::optional<PasteboardReading> before;
        bool queued = false;
    };
    struct Owed {
        std::uint64_t generation = 0;
        std::string text;
        std::uint64_t deliveriesAtStage = 0;
        double elapsed = 0;
    };
    // The person's own contents as this process last put them out, and the change count then.
    struct Held {
        PasteboardSnapshot contents;
        std::uint64_t changeCount = 0;
    };

    bool start(Take take);
    // One look at the owed paste; true while it is still owed.
    bool check(double elapsed);
    void poll(std::uint64_t generation, double elapsed);
    void settle();
    void startQueued();

    std::shared_ptr<Pasteboard> pasteboard_;
    PostPaste postPaste_;
    ScheduleRestore scheduleRestore_;
    double restoreDelay_;
    WriteString writeString_;
    TypeText typeText_;
    double giveUpAfter_ = defaultGiveUpAfter;
    GaveUp onGiveUp_;
    std::uint64_t generation_ = 0;
    std::optional<Owed> owed_;
    std::optional<Held> held_;
    std::deque<Take> queued_;
};

}  // namespace quorlane
