#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// The contents of a clipboard: one entry per item, each a map from format (a MIME type or a
// target name) to its bytes. An item without data is an empty map and still counts.
using PasteboardSnapshot = std::vector<std::map<std::string, std::vector<std::uint8_t>>>;

// The clipboard as a read-ahead found it. Incomplete when the owner did not answer in time or
// withheld formats: such contents must never be written back in place of the real ones.
struct PasteboardReading {
    PasteboardSnapshot contents;
    bool complete = true;
};

// The system clipboard as text insertion uses it. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Moves whenever anybody (this process included) puts new contents on the clipboard.
    virtual std::uint64_t changeCount() = 0;
    virtual PasteboardSnapshot snapshot() = 0;
    // The exception to main-thread-only: reads the present contents on the calling thread, bounded
    // in time, so an owner that answers slowly or never cannot stall the main thread. Formats that
    // did not arrive are left out and the reading is incomplete. None when this pasteboard cannot
    // read off the main thread.
    virtual std::optional<PasteboardReading> readAhead() { return std::nullopt; }
    // Clears the clipboard and puts plain text on it; false when the clipboard refused.
    virtual bool writeString(const std::string& text) = 0;
    // Clears the clipboard and puts the items back; an empty snapshot leaves it empty.
    virtual void replaceContents(const PasteboardSnapshot& contents) = 0;
    // Puts the text on the clipboard for the paste target (the active window's application) alone:
    // every other application reads `others` meanwhile. Where the clipboard cannot tell who asks,
    // everybody gets the text.
    virtual bool stage(const std::string& text, [[maybe_unused]] const PasteboardSnapshot& others) {
        return writeString(text);
    }
    // True when nobody is left to fetch the staged text: the window active at staging has gone, or
    // none was active. Where that cannot be told, false (the paste stays owed until given up).
    virtual bool targetGone() { return false; }
    // How many times the paste target has been handed the staged text so far. Only grows.
    virtual std::uint64_t deliveries() = 0;
    // At quit: hands what this process holds to the desktop's clipboard manager, waiting at most
    // `bound`, and says in the log what could not be kept.
    virtual void keepAfterExit([[maybe_unused]] std::chrono::milliseconds bound) {}
};

}  // namespace quorlane
