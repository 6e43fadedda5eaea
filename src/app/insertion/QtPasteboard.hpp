#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>

#include "dictation/Pasteboard.hpp"

namespace quorlane {

// The X11 CLIPBOARD through Qt, as text insertion needs it: every format of the present contents
// read byte for byte (the selection protocol's own targets and Qt's internal ones excepted), a
// change count that moves on each new owner, and a count of the data requests other clients made
// of what this process put there, seen through a native event filter. Main thread only, after the
// QApplication exists.
//
// Off the main thread, readAhead() reads the CLIPBOARD over a connection of its own within
// `readAheadBound`. When the paste target reads the PRIMARY selection instead (asked through
// `targetPastesPrimary`, off the main thread too), the text is staged there as well and PRIMARY is
// put back with the clipboard. Only a data request from the client of the window that was active
// when the text was staged counts as a delivery: a clipboard manager's fetch does not. When a
// window of this process had the focus, its paste reads the text in process, and that read counts.
class QtPasteboard final : public Pasteboard {
public:
    static constexpr std::chrono::milliseconds readAheadBound{1000};

    explicit QtPasteboard(std::function<bool()> targetPastesPrimary = {});
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::uint64_t changeCount() override;
    PasteboardSnapshot snapshot() override;
    std::optional<PasteboardSnapshot> readAhead() override;
    bool writeString(const std::string& text) override;
    void replaceContents(const PasteboardSnapshot& contents) override;
    std::uint64_t deliveries() override;

    // Whether a format is one Qt or the selection protocol makes up rather than the owner's data.
    static bool isSyntheticFormat(const std::string& format);

private:
    using Item = PasteboardSnapshot::value_type;
    struct Watch;

    void restorePrimary();

    std::unique_ptr<Watch> watch_;
    const std::function<bool()> targetPastesPrimary_;
    std::mutex mutex_;
    // Set by readAhead for the next writeString: whether to stage PRIMARY, and what it held.
    std::optional<Item> primaryBefore_;
    bool stagePrimary_ = false;
    // Main thread: PRIMARY's contents owed back while our text is staged there.
    std::optional<Item> primaryOwed_;
};

}  // namespace quorlane
