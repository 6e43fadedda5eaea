#include "dictation/ClipboardInsertionCoordinator.hpp"

#include <utility>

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
                                           std::optional<PasteboardSnapshot> readAhead) {
    if (text.empty() || stop.stop_requested()) return false;

    const auto before = pasteboard_->changeCount();
    auto current = readAhead ? std::move(*readAhead) : pasteboard_->snapshot();

    // While the clipboard still holds an earlier paste's text, the contents owed back are the ones
    // from before that paste, not the dictated text.
    PasteboardSnapshot original;
    if (pending_ && pending_->changeCount == before) {
        original = pending_->original;
    } else {
        pending_.reset();
        original = current;
    }

    const auto undo = [&] {
        pasteboard_->replaceContents(current);
        if (pending_) pending_->changeCount = pasteboard_->changeCount();
        return false;
    };

    if (!writeString_(*pasteboard_, text)) return undo();
    const auto staged = pasteboard_->changeCount();
    if (copyingOnly) {
        pending_.reset();
        return true;
    }

    if (postPaste_ && postPaste_()) {
        generation_ += 1;  // unsigned: wraps
        const auto generation = generation_;
        pending_ = PendingRestore{generation, std::move(original), staged, pasteboard_->deliveries()};
        scheduleRestore_(restoreDelay_, [self = shared_from_this(), generation] {
            self->restore(generation, self->restoreDelay_);
        });
        return true;
    }

    if (pasteboard_->changeCount() == staged) return undo();
    // Somebody else owns the clipboard now: theirs wins.
    pending_.reset();
    return false;
}

void ClipboardInsertionCoordinator::restore(std::uint64_t generation, double elapsed) {
    if (!pending_ || pending_->generation != generation) return;
    if (pasteboard_->changeCount() == pending_->changeCount &&
        pasteboard_->deliveries() == pending_->deliveriesAtPaste) {
        // Nobody has fetched the dictated text yet: putting the old contents back now would hand
        // the target those instead, whenever it gets round to asking.
        const double wait = elapsed < quickPollPeriod ? deliveryPollInterval : lateDeliveryPollInterval;
        scheduleRestore_(wait, [self = shared_from_this(), generation, next = elapsed + wait] {
            self->restore(generation, next);
        });
        return;
    }
    auto owed = std::move(*pending_);
    pending_.reset();
    if (pasteboard_->changeCount() == owed.changeCount) pasteboard_->replaceContents(owed.original);
}

}  // namespace quorlane
