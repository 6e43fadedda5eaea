#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "transcript/TranscriptDelivery.hpp"

namespace quorlane {

// Keeps the last transcript the system tried to insert for a short while, so the user can paste
// it again when it did not arrive. One slot; every operation takes the current time. A plain
// value used from one thread.
class TranscriptRecoveryBuffer {
public:
    struct Entry {
        std::string text;  // as it was sent for insertion, untrimmed
        WallTime expiresAt{};
        std::optional<std::int32_t> sourceProcessIdentifier;  // the target application
        SpeechToTextConfiguration::InjectStrategy injectStrategy =
            SpeechToTextConfiguration::InjectStrategy::pasteAndRestore;
        std::optional<TranscriptDelivery> delivery;  // attached once the runtime reports it

        bool operator==(const Entry&) const = default;
    };

    // Keeps the text when it is not blank and the window clamped to 0...300 s is positive;
    // otherwise the buffer is emptied.
    void record(std::string text, WallTime now, double recoveryWindow,
                std::optional<std::int32_t> sourceProcessIdentifier,
                SpeechToTextConfiguration::InjectStrategy injectStrategy);
    // Attaches what was delivered to the entry of the same text (canonically equal); a delivery
    // for another text, or one that arrives after expiry, is dropped.
    void attach(TranscriptDelivery delivery, WallTime now);
    // The entry unless it has expired (at expiresAt it already has); an expired one is dropped.
    // The pointer stays valid until the buffer next changes.
    const Entry* entry(WallTime now);
    void clearExpired(WallTime now);
    void clear() { entry_.reset(); }

    // What is stored, expired or not.
    const std::optional<Entry>& storedEntry() const { return entry_; }

    bool operator==(const TranscriptRecoveryBuffer&) const = default;

private:
    std::optional<Entry> entry_;
};

}  // namespace quorlane
