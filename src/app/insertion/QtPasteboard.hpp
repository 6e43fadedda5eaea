#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dictation/Pasteboard.hpp"

namespace quorlane {

// The X11 CLIPBOARD through Qt, as text insertion needs it: every format of the present contents
// read byte for byte (the selection protocol's own targets and Qt's internal ones excepted), a
// change count that moves on each new owner, and a count of the data requests other clients made
// of what this process put there, seen through a native event filter. Main thread only, after the
// QApplication exists.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::uint64_t changeCount() override;
    PasteboardSnapshot snapshot() override;
    bool writeString(const std::string& text) override;
    void replaceContents(const PasteboardSnapshot& contents) override;
    std::uint64_t deliveries() override;

    // Whether a format is one Qt or the selection protocol makes up rather than the owner's data.
    static bool isSyntheticFormat(const std::string& format);

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace quorlane
