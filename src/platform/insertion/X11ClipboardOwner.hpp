#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlane {

// Owns the CLIPBOARD (and, for terminals that paste it, PRIMARY) over an X connection and a
// thread of its own, and answers every request by who asks: while a text is staged, the client of
// the paste target gets the text and every other client the person's own contents, so no timing
// decides what the target receives and a paste elsewhere gets the person's clipboard at once.
// Formats are named as `X11SelectionReader` names them ("text/plain" is served under every text
// target); the bytes go back unchanged. Requests are answered on the owner's thread, so nothing
// here waits on the toolkit's event loop, and a take still owed at quit can be served while the
// program winds down. Any thread.
class X11ClipboardOwner {
public:
    using Formats = std::map<std::string, std::vector<std::uint8_t>>;
    enum class Selection { clipboard, primary };
    enum class HandOver { nothingOwned, noManager, notSaved, saved };

    explicit X11ClipboardOwner(std::string displayName = {});
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    bool valid() const;
    // Takes the selection: the target's client (every client when none) gets `text`, everybody else
    // `contents`. False when the server did not give it.
    bool stage(Selection selection, const std::string& text, std::optional<std::uint32_t> targetClient, Formats contents);
    // Everybody gets `contents` from now on; empty contents give the selection up.
    bool offer(Selection selection, Formats contents);
    bool owns(Selection selection) const;
    // Text answers to the staged target so far; only grows.
    std::uint64_t deliveries() const;
    // How often another client took the CLIPBOARD from this owner; only grows.
    std::uint64_t clipboardLosses() const;
    // The client resource-id base of the active window; none when no window is active.
    std::optional<std::uint32_t> activeClient();
    // The active window; none when no window is active.
    std::optional<std::uint32_t> activeWindow();
    bool windowExists(std::uint32_t window);
    // Asks the desktop's clipboard manager to keep the CLIPBOARD's contents (SAVE_TARGETS) and
    // answers its reads until it says it has them or the time is up.
    HandOver handOverToManager(std::chrono::milliseconds bound);
    // The largest format this owner can hand over in one piece; 0 without a display.
    std::size_t largestFormat() const;
    // The formats everybody but a staged target gets now.
    Formats offered(Selection selection) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorlane
