#pragma once

#include <string_view>

namespace quorlane {

// Where one take's delivery stands.
enum class DeliveryState {
    staged,        // on the clipboard for its destination; the paste keystroke not sent yet
    keystrokeOut,  // the paste keystroke went out; the destination has not asked yet
    asked,         // the destination began fetching the take
    served,        // the destination was handed the take and its paste is over
    // The keystroke is out and has had its moment, and nothing fetched the take (a busy target, or
    // one whose paste key is not a paste): the next take's turn may come, but the take is not in.
    // Its destination's paste still gets it until the give-up, which keeps it.
    settled,
    kept,          // not delivered: kept for Paste Previous Dictation and said
    typing,        // being typed key by key (the paste could not be used)
};

// What the delivery's performer found, at the instant it looked.
enum class DeliveryEvent {
    request,      // the destination asked (looked at the new owner, or fetched)
    pingAnswer,   // the destination handled the keystroke and asked for nothing
    press,        // the person holds a key down (the dictation key, a modifier)
    grab,         // another client holds the keyboard
    focusChange,  // the window (or text object) the take was spoken in lost the keyboard
    timeout,      // the present wait is over (the look, the busy answer, the give-up)
    nextKey,      // a typed take's next key is due
};

// The one act a delivery may take next.
enum class DeliveryAct {
    wait,           // nothing yet: look again
    sendKeystroke,  // the paste keystroke (with the join's Space), now
    type,           // withdraw the staged take and type it
    keep,           // withdraw the take, keep it for Paste Previous Dictation and say so
    countLanded,    // its destination fetched it: it is in, and the caller is told so
    // The keystroke is done and settled without a fetch: the caller's turn ends (the next take may
    // go), while the take stays owed, neither in nor kept, until a fetch or the give-up.
    endTurn,
    finish,         // served: the person's contents go back
};

struct DeliveryFacts {
    // The destination inserts typed keys as text: not a terminal (Return runs the line, other keys
    // are commands), not a modal editor (gvim reads keys as commands outside insert mode).
    bool typingInsertsText = false;
    // The bound of the wait this event belongs to is over (a held key, a grab, the give-up), or,
    // for a timeout before the keystroke, the look wait.
    bool waitedOut = false;
    // The person holds the dictation key down now: typed keys would be read with it.
    bool keysHeld = false;
    // The person's keyboard, apart from the program's own keys: a key of theirs is down now (a
    // key sent now is read with it: Ctrl held turns letters into shortcuts), or they pressed one a
    // moment ago (they are typing: a key sent now lands inside their word).
    bool personKeyDown = false;
    bool personTypedLately = false;
    // The take holds a character that types a key that acts (a line break is Return, a tab Tab,
    // an escape Escape): typed, it would run, submit or answer instead of being text.
    bool takeHasActingKeys = false;
    // The take holds characters past U+FFFF, and the window reads a typed character in 16 bits
    // (Java's AWT turns U+1F600 into U+F600).
    bool takeHasWideCharacters = false;
    bool windowTypesWideCharacters = true;
};

// A clipboard request from the take's destination application, as the clipboard's owner sees it
// once the take's paste keystroke went out.
struct PasteRequest {
    // The request names the time of the event that led to it (most toolkits name the key's).
    bool namesTime = false;
    // That time is after the paste keystroke: another event of the person's led to it.
    bool afterKeystroke = false;
    // The window with the keyboard now is a dialog of the take's own window (transient for it):
    // the paste's confirmation, as terminals ask for one.
    bool confirmationOfDestination = false;
};

// What a delivery does next; nothing else decides it. Pure.
namespace DeliveryPolicy {

DeliveryAct decide(DeliveryState state, DeliveryEvent event, DeliveryFacts facts);

// A take that cannot be staged (the person's clipboard could not be read whole, so it could not
// be given back): typed only where typing is text and no key of the person's is held, and only
// when every key it types is text there (no Return, Tab or Escape, no character the window
// would cut short), else kept.
DeliveryAct withoutPaste(DeliveryFacts facts);

// Whether a take holds a character typed as a key that acts (Return, Tab, Escape, or another
// control character); and whether it holds characters past U+FFFF. On UTF-8 text.
bool holdsActingKeys(std::string_view text);
bool holdsWideCharacters(std::string_view text);

// Whether the take's record answers the request: the record belongs to the paste its keystroke
// began (its reads and re-reads, a confirmation dialog's included), never to a later paste of the
// person's, in that window or another, which gets the person's own contents.
bool answersFromTake(PasteRequest request);

}  // namespace DeliveryPolicy

}  // namespace quorlane
