#include "dictation/ClipboardInsertionCoordinator.hpp"

#include <thread>
#include <utility>

#include "base/Log.hpp"

namespace quorlane {

ClipboardInsertionCoordinator::ClipboardInsertionCoordinator(std::shared_ptr<Pasteboard> pasteboard,
                                                             PostPaste postPaste, ScheduleRestore scheduleRestore,
                                                             double restoreDelay, WriteString writeString)
    : pasteboard_(std::move(pasteboard)),
      postPaste_(std::move(postPaste)),
      scheduleRestore_(std::move(scheduleRestore)),
      restoreDelay_(restoreDelay),
      writeString_(std::move(writeString)) {
    if (!writeString_) writeString_ = [](Pasteboard& board, const std::string& text) { return board.writeString(text); };
}

bool ClipboardInsertionCoordinator::insert(const std::string& text, bool copyingOnly, std::stop_token stop,
                                           std::optional<PasteboardReading> before) {
    if (text.empty() || stop.stop_requested()) return false;
    Take take{text, copyingOnly ? Mode::copy : Mode::paste, std::move(before)};
    // Contents that could not be read would be lost if they were replaced.
    if (take.mode == Mode::paste && take.before && !take.before->complete && typeText_) take.mode = Mode::type;
    if (hasPendingRestore()) {
        // The target has not fetched the previous take yet: staging now would take that one's place.
        Log::category("stt.inject").debug("a take waits for the previous one's paste");
        take.queued = true;
        queued_.push_back(std::move(take));
        return true;
    }
    return start(std::move(take));
}

bool ClipboardInsertionCoordinator::start(Take take) {
    if (take.mode == Mode::type) return typeText_(take.text);
    if (take.mode == Mode::copy) {
        const bool written = writeString_(*pasteboard_, take.text);
        held_.reset();  // the text stays: nothing is owed back
        return written;
    }

    // While this process still serves the person's contents, those are the ones to keep, exactly.
    PasteboardSnapshot person;
    if (held_ && pasteboard_->changeCount() == held_->changeCount) {
        person = held_->contents;
    } else if (take.before && !take.queued) {
        person = std::move(take.before->contents);
    } else {
        person = pasteboard_->snapshot();
    }

    if (!pasteboard_->stage(take.text, person)) {
        held_.reset();
        return false;
    }
    held_ = Held{std::move(person), pasteboard_->changeCount()};
    const auto deliveries = pasteboard_->deliveries();
    if (!postPaste_ || !postPaste_()) {
        if (pasteboard_->changeCount() == held_->changeCount) settle();
        else held_.reset();  // somebody else owns the clipboard now: theirs wins
        return false;
    }
    generation_ += 1;  // unsigned: wraps
    owed_ = Owed{generation_, take.text, deliveries, 0};
    scheduleRestore_(restoreDelay_, [self = shared_from_this(), generation = generation_] {
        self->poll(generation, self->restoreDelay_);
    });
    return true;
}

bool ClipboardInsertionCoordinator::check(double elapsed) {
    if (!owed_) return false;
    if (!held_ || pasteboard_->changeCount() != held_->changeCount) {
        // Somebody else took the clipboard: the target now pastes theirs, and theirs stays.
        Log::category("stt.inject").info("the clipboard changed hands before the paste target fetched the dictation");
        owed_.reset();
        held_.reset();
        return false;
    }
    if (pasteboard_->deliveries() != owed_->deliveriesAtStage) {
        settle();
        return false;
    }
    const bool gone = pasteboard_->targetGone();
    if (gone || elapsed >= giveUpAfter_) {
        if (gone)
            Log::category("stt.inject")
                .info("the paste target went away before it fetched the dictation; it stays for Paste Previous Dictation");
        else
            Log::category("stt.inject")
                .warn("the paste target did not fetch the dictation within {:.0f} s; it stays for Paste Previous Dictation",
                      giveUpAfter_);
        const auto text = std::move(owed_->text);
        settle();
        if (onGiveUp_) onGiveUp_(text);
        return false;
    }
    owed_->elapsed = elapsed;
    return true;
}

void ClipboardInsertionCoordinator::poll(std::uint64_t generation, double elapsed) {
    if (!owed_ || owed_->generation != generation) return;
    if (check(elapsed)) {
        const double wait = elapsed < quickPollPeriod ? deliveryPollInterval : lateDeliveryPollInterval;
        scheduleRestore_(wait, [self = shared_from_this(), generation, next = elapsed + wait] {
            self->poll(generation, next);
        });
        return;
    }
    startQueued();
}

void ClipboardInsertionCoordinator::settle() {
    owed_.reset();
    if (!held_) return;
    pasteboard_->replaceContents(held_->contents);
    held_->changeCount = pasteboard_->changeCount();
}

void ClipboardInsertionCoordinator::startQueued() {
    while (!owed_ && !queued_.empty()) {
        auto take = std::move(queued_.front());
        queued_.pop_front();
        if (!start(std::move(take))) Log::category("stt.inject").error("a take that waited for its turn could not be inserted");
    }
}

void ClipboardInsertionCoordinator::finishAtQuit(std::chrono::milliseconds bound) {
    const auto begin = std::chrono::steady_clock::now();
    const auto deadline = begin + bound;
    onGiveUp_ = nullptr;  // nothing is offered again after quitting
    while (hasPendingRestore() && std::chrono::steady_clock::now() < deadline) {
        if (owed_) {
            const double elapsed =
                owed_->elapsed + std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            if (!check(elapsed)) startQueued();
        } else {
            startQueued();
        }
        if (owed_) std::this_thread::sleep_for(std::chrono::duration<double>(deliveryPollInterval));
    }
    if (owed_) {
        Log::category("stt.inject").warn("quitting before the paste target fetched the dictation; it was not pasted");
        settle();
    }
    if (!queued_.empty()) {
        Log::category("stt.inject").warn("quitting with {} take(s) not pasted yet", queued_.size());
        queued_.clear();
    }
    generation_ += 1;  // checks still scheduled find nothing of theirs
    pasteboard_->keepAfterExit(bound);
}

}  // namespace quorlane
