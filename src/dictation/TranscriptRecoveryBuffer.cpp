/*
 * Fills, completes and expires a single slot. Recording replaces the entry, a delivery may be
 * attached to it afterwards, and both attaching and reading drop an expired entry first, so no
 * timer is needed.
 */
#include "dictation/TranscriptRecoveryBuffer.hpp"

#include <utility>

#include "base/Text.hpp"
#include "dictation/RecoveryWindow.hpp"

namespace quorlane {

void TranscriptRecoveryBuffer::record(std::string text, WallTime now, double recoveryWindow,
                                      std::optional<std::int32_t> sourceProcessIdentifier,
                                      SpeechToTextConfiguration::InjectStrategy injectStrategy) {
    const double window = RecoveryWindow::clampedSeconds(recoveryWindow);
    // An unusable record also discards the previous entry, so an older transcript is not offered
    // in place of the latest one.
    if (window <= 0 || Text::isBlank(text)) {
        entry_.reset();
        return;
    }
    entry_ = Entry{
        .text = std::move(text),
        .expiresAt = RecoveryWindow::expiry(now, window),
        .sourceProcessIdentifier = sourceProcessIdentifier,
        .injectStrategy = injectStrategy,
        .delivery = std::nullopt,
    };
}

void TranscriptRecoveryBuffer::attach(TranscriptDelivery delivery, WallTime now) {
    clearExpired(now);
    // The text is the only link between delivery and entry; without this check a late delivery
    // could end up on a newer transcript.
    if (entry_ && Text::canonicallyEqual(entry_->text, delivery.acceptedText)) entry_->delivery = std::move(delivery);
}

const TranscriptRecoveryBuffer::Entry* TranscriptRecoveryBuffer::entry(WallTime now) {
    clearExpired(now);
    return entry_ ? &*entry_ : nullptr;
}

void TranscriptRecoveryBuffer::clearExpired(WallTime now) {
    if (entry_ && entry_->expiresAt <= now) entry_.reset();
}

}  // namespace quorlane
