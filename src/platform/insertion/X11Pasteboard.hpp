#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "dictation/Pasteboard.hpp"
#include "platform/insertion/X11ClipboardOwner.hpp"

namespace quorlane {

// The X11 CLIPBOARD as text insertion needs it, over a selection owner of its own
// (`X11ClipboardOwner`): a staged take goes to the application of the window that was active at
// staging and nobody else, the person's contents to every other client, byte for byte (every
// format but the selection protocol's own targets and Qt's internal ones). A reading (the
// read-ahead, a snapshot) reads the present contents over a connection of its own: an owner that
// has not said what it holds within `firstAnswerBound` or has not handed everything over within
// `readAheadBound` makes the reading incomplete. When the paste target reads the PRIMARY
// selection instead (asked through `targetPastesPrimary`, off the main thread too), the reading
// holds PRIMARY as well, the take is staged there too and PRIMARY is put back with the clipboard.
// Main thread only, but for readAhead.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::chrono::milliseconds readAheadBound{1000};
    static constexpr std::chrono::milliseconds firstAnswerBound{100};

    explicit X11Pasteboard(std::function<bool()> targetPastesPrimary = {}, std::string displayName = {});
    ~X11Pasteboard() override;
    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    std::uint64_t changeCount() override;
    PasteboardReading snapshot() override;
    std::optional<PasteboardReading> readAhead() override;
    bool writeString(const std::string& text) override;
    void replaceContents(const PasteboardSnapshot& contents) override;
    std::optional<std::uint64_t> destination() override;
    std::optional<std::uint64_t> focusedWindow() override;
    bool stage(std::uint64_t take, const std::string& text, const PasteboardReading& others) override;
    bool delivered(std::uint64_t take) override;
    void forget(std::uint64_t take) override;
    std::optional<TargetProgress> progress(std::uint64_t take) override;
    void withdraw(std::uint64_t take) override;
    bool keystrokeSent(std::uint64_t take) override;
    bool targetGone(std::uint64_t take) override;
    KeptAtExit keepAfterExit(std::chrono::milliseconds bound) override;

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
    // PRIMARY's contents owed back while a take is staged there.
    std::optional<Item> primaryOwed_;
    bool primaryStaged_ = false;
    // The latest take was staged in PRIMARY alone: the clipboard stays with its owner.
    bool primaryOnly_ = false;
    std::map<std::uint64_t, std::uint32_t> stagedWindows_;  // per take owed: the window active at staging
};

}  // namespace quorlane
