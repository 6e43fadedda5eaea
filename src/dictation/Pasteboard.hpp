#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// The contents of a clipboard: one entry per item, each a map from format (a MIME type or a
// target name) to its bytes. An item without data is an empty map and still counts.
using PasteboardSnapshot = std::vector<std::map<std::string, std::vector<std::uint8_t>>>;

// The system clipboard as text insertion uses it. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Moves whenever anybody (this process included) puts new contents on the clipboard.
    virtual std::uint64_t changeCount() = 0;
    virtual PasteboardSnapshot snapshot() = 0;
    // The exception to main-thread-only: reads the present contents on the calling thread, bounded
    // in time, so an owner that answers slowly or never cannot stall the main thread. Formats that
    // did not arrive are left out. None when this pasteboard cannot read off the main thread.
    virtual std::optional<PasteboardSnapshot> readAhead() { return std::nullopt; }
    // Clears the clipboard and puts plain text on it; false when the clipboard refused.
    virtual bool writeString(const std::string& text) = 0;
    // Clears the clipboard and puts the items back; an empty snapshot leaves it empty.
    virtual void replaceContents(const PasteboardSnapshot& contents) = 0;
    // How many requests for the data this process put on the clipboard other applications have
    // been answered so far. Only grows.
    virtual std::uint64_t deliveries() = 0;
};

}  // namespace quorlane
