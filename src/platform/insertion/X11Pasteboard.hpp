#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "dictation/Pasteboard.hpp"
#include "platform/insertion/X11ClipboardOwner.hpp"

namespace quorlane {

// The X11 CLIPBOARD as text insertion needs it, over a selection owner of its own
// (`X11ClipboardOwner`): staged text goes to the client of the window that was active at staging
// and nobody else, the person's contents to every other client, byte for byte (every format but
// the selection protocol's own targets and Qt's internal ones). A read-ahead reads the present
// contents over a connection of its own: an owner that has not said what it holds within
// `firstAnswerBound` or has not handed everything over within `readAheadBound` makes the reading
// incomplete. When the paste target reads the PRIMARY selection instead (asked through
// `targetPastesPrimary`, off the main thread too), the text is staged there as well and PRIMARY
// is put back with the clipboard. Main thread only, but for readAhead.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::chrono::milliseconds readAheadBound{1000};
    static constexpr std::chrono::milliseconds firstAnswerBound{100};

    explicit X11Pasteboard(std::function<bool()> targetPastesPrimary = {}, std::string displayName = {});
    ~X11Pasteboard() override;
    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    std::uint64_t changeCount() override;
    PasteboardSnapshot snapshot() override;
    std::optional<PasteboardReading> readAhead() override;
    bool writeString(const std::string& text) override;
    void replaceContents(const PasteboardSnapshot& contents) override;
    bool stage(const std::string& text, const PasteboardSnapshot& others) override;
    std::uint64_t deliveries() override;
    bool targetGone() override;
    void keepAfterExit(std::chrono::milliseconds bound) override;

    // Whether a format is one Qt or the selection protocol makes up rather than the owner's data.
    static bool isSyntheticFormat(const std::string& format);

private:
    using Item = PasteboardSnapshot::value_type;

    void restorePrimary();

    const std::function<bool()> targetPastesPrimary_;
    const std::string displayName_;
    X11ClipboardOwner owner_;
    std::uint64_t ownWrites_ = 0;
    std::uint64_t unownedLooks_ = 0;
    std::mutex mutex_;
    // Set by readAhead for the next stage: whether to stage PRIMARY, and what it held.
    std::optional<Item> primaryBefore_;
    bool stagePrimary_ = false;
    // Main thread: PRIMARY's contents owed back while our text is staged there.
    std::optional<Item> primaryOwed_;
    bool primaryStaged_ = false;
    std::optional<std::uint32_t> stagedWindow_;  // active at the last staging
};

}  // namespace quorlane
