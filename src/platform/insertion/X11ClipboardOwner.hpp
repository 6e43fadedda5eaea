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
// thread of its own, and answers every request by who asks. Each staged take is owed to one
// destination, the application of the window that was active at staging, recognised by its
// process (the X Resource extension names a client's PID, so a second connection of the same
// program counts) or, where no PID is known (a remote client), by its connection. A destination's
// text request gets the take it was asked for (the latest staged by the time the request names;
// the oldest owed where it names none), and so does every further request of that paste, in every
// text form (HTML as the text too), until the destination has stopped asking for a moment (a paste
// may read the selection several times); then the take was delivered. For as long as it may still
// read a keystroke of ours (a late read, a paste confirmed in a dialog) it is answered from what it
// was sent: the take, or nothing once the take was typed; never the person's contents. Every other
// client gets the person's own contents. So a take owed to one application never holds up
// another's, and a target that asks long after the program stopped waiting still gets its take. Formats are named as `X11SelectionReader` names them ("text/plain"
// is served under every text target); the bytes go back unchanged. Requests are answered on the
// owner's thread, so nothing here waits on the toolkit's event loop, and a take still owed at quit
// can be served while the program winds down. Any thread.
class X11ClipboardOwner {
public:
    using Formats = std::map<std::string, std::vector<std::uint8_t>>;
    enum class Selection { clipboard, primary };
    // What became of the CLIPBOARD at the hand-over: nothing to hand over, no manager runs, the
    // manager refused it, the manager said nothing within the time (whether it keeps the contents
    // is not known), or it keeps them (it said so, or it owns the CLIPBOARD now).
    enum class HandOver { nothingOwned, noManager, refused, unconfirmed, saved };
    struct HandedOver {
        HandOver outcome = HandOver::nothingOwned;
        bool owedText = false;  // a take was still owed: its text was handed over, not the person's contents
    };

    // Who a take is for: a window and the client that made it.
    struct Destination {
        std::uint32_t window = 0;
        std::uint32_t client = 0;             // the resource-id base of the window's connection
        std::optional<std::int32_t> process;  // none for a remote client or without the X Resource extension
    };

    explicit X11ClipboardOwner(std::string displayName = {});
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    bool valid() const;
    // Takes the selection and owes `take`'s text to the destination; everybody else gets
    // `contents`. A take staged on both selections is answered once, on whichever is asked first.
    // False when the server did not give the selection.
    bool stage(Selection selection, std::uint64_t take, const std::string& text, const Destination& destination,
               Formats contents);
    // Everybody but a destination still owed a take gets `contents` from now on; empty contents
    // give the selection up once no take is owed on it.
    bool offer(Selection selection, Formats contents);
    bool owns(Selection selection) const;
    // Whether the take's text was handed to its destination and its paste is over.
    bool delivered(std::uint64_t take) const;
    // Drops what is known of the take: owed or delivered.
    void forget(std::uint64_t take);
    // How the destination has answered the take so far: how many requests it made since staging
    // (a client that reads what a new owner offers asks for TARGETS before any paste), and whether
    // it has begun fetching the text. None once the take is neither owed nor delivered.
    // `ignored`: the destination answered a ping sent after the paste keystroke, so it has handled
    // the keystroke, and asked nothing since.
    struct Progress {
        std::uint32_t requests = 0;
        bool fetching = false;
        bool ignored = false;
        bool answered = false;  // the latest ping was answered
        // Its answers come before it has handled the events read with the ping (Qt): they tell
        // that it has seen the new owner, never that it has handled a key.
        bool answersEarly = false;
    };
    std::optional<Progress> progress(std::uint64_t take) const;
    // Right after staging, or after a key of ours (`afterKey`, the paste keystroke): asks the
    // take's destination window to answer once it has handled everything sent before
    // (_NET_WM_PING, twice over). False when the window does not answer pings.
    bool pingDestination(std::uint64_t take, bool afterKey = true);
    // The take went in another way (typed): a late read of its keystroke gets nothing, never the
    // text a second time nor the person's contents.
    void withdraw(std::uint64_t take);
    // How often another client took the CLIPBOARD from this owner; only grows.
    std::uint64_t clipboardLosses() const;
    // The window with the keyboard: the active one, or the input focus where the window manager
    // names none. None when neither is known.
    std::optional<Destination> activeDestination();
    bool windowExists(std::uint32_t window);
    // Asks the desktop's clipboard manager to keep the CLIPBOARD (ICCCM SAVE_TARGETS) and answers
    // its reads until it says it has them or the time is up. While a take is still owed, the
    // manager is handed that text, not the person's contents: whatever serves the selection once
    // this program is gone answers the late paste too.
    HandedOver handOverToManager(std::chrono::milliseconds bound);
    // The largest format this owner can hand over in one piece; 0 without a display.
    std::size_t largestFormat() const;
    // The formats everybody but a destination gets now.
    Formats offered(Selection selection) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorlane
