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
    // Where the paste target reads a second selection instead (X's PRIMARY, for xterm): what that
    // held. The take is staged there too, and this comes back after.
    std::optional<PasteboardSnapshot> primary;
    // The paste target reads only `primary` (xterm), and the clipboard could not be read: the take
    // is staged in `primary` alone and the clipboard is left with its owner, untouched.
    bool clipboardLeftAlone = false;
};

// What became of the clipboard this process held, at quit.
enum class KeptAtExit {
    nothingHeld,
    kept,            // the desktop's clipboard manager keeps the person's contents
    keptDictation,   // a paste was still owed: the manager keeps its text, not the person's contents
    unconfirmed,     // handed to the manager, which did not say whether it keeps it
    lost,            // nothing keeps what this process held: it is gone with the process
    lostDictation,   // a paste was still owed and nothing keeps its text: it is gone with the process
};

// The system clipboard as text insertion uses it. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Moves whenever anybody (this process included) puts new contents on the clipboard.
    virtual std::uint64_t changeCount() = 0;
    // The present contents, on the main thread. Incomplete where they could not all be read.
    virtual PasteboardReading snapshot() = 0;
    // The exception to main-thread-only: reads the present contents on the calling thread, bounded
    // in time, so an owner that answers slowly or never cannot stall the main thread. Formats that
    // did not arrive are left out and the reading is incomplete. None when this pasteboard cannot
    // read off the main thread.
    virtual std::optional<PasteboardReading> readAhead() { return std::nullopt; }
    // Clears the clipboard and puts plain text on it; false when the clipboard refused.
    virtual bool writeString(const std::string& text) = 0;
    // Clears the clipboard and puts the items back; an empty snapshot leaves it empty.
    virtual void replaceContents(const PasteboardSnapshot& contents) = 0;
    // Who a take made now is for (the application with the keyboard); takes for one destination
    // land in turn, takes for others do not wait on them. None where it cannot be told.
    virtual std::optional<std::uint64_t> destination() { return std::nullopt; }
    // The window with the keyboard now, where a take made now is spoken into and the paste
    // keystroke goes. None where it cannot be told.
    virtual std::optional<std::uint64_t> focusedWindow() { return std::nullopt; }
    // Puts take `take`'s text on the clipboard for the paste target (the active window's
    // application) alone: its next paste gets it, once, whenever it comes; every other application
    // reads `others` meanwhile. Where the clipboard cannot tell who asks, everybody gets the text.
    virtual bool stage([[maybe_unused]] std::uint64_t take, const std::string& text,
                       [[maybe_unused]] const PasteboardReading& others) {
        return writeString(text);
    }
    // True when nobody is left to fetch the take: the window it was staged for has gone. Where
    // that cannot be told, false (the paste stays owed until given up).
    virtual bool targetGone([[maybe_unused]] std::uint64_t take) { return false; }
    // Whether the paste target has been handed the take's text.
    virtual bool delivered(std::uint64_t take) = 0;
    // Forgets the take: its target went away, or its delivery was seen.
    virtual void forget([[maybe_unused]] std::uint64_t take) {}
    // How the paste target has answered the take so far: its requests since staging (TARGETS
    // included), whether it has begun fetching the text, and whether it has handled the paste
    // keystroke without asking for anything (it did not take the paste). None where that cannot
    // be told, or once the take is not known any more.
    struct TargetProgress {
        std::uint32_t requests = 0;
        bool fetching = false;
        bool ignored = false;
        bool handled = false;  // it has handled the new contents after staging, and the latest key after a key
        // It answers before it has handled the keys read with the question: whether it has
        // handled a key cannot be told.
        bool answersEarly = false;
    };
    virtual std::optional<TargetProgress> progress([[maybe_unused]] std::uint64_t take) { return std::nullopt; }
    // Right after a key of the take was sent: from now on the pasteboard finds out when the target
    // has handled it and whether it asked for anything. False where it cannot find out.
    virtual bool keystrokeSent([[maybe_unused]] std::uint64_t take) { return false; }
    // The take went in another way (typed): a late paste of it must not bring the text twice.
    virtual void withdraw(std::uint64_t take) { forget(take); }
    // At quit: hands what this process holds to the desktop's clipboard manager, waiting at most
    // `bound`, and says in the log what could not be kept.
    virtual KeptAtExit keepAfterExit([[maybe_unused]] std::chrono::milliseconds bound) { return KeptAtExit::nothingHeld; }
};

}  // namespace quorlane
