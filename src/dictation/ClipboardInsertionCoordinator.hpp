#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/DeliveryPolicy.hpp"
#include "dictation/KeystrokeOutcome.hpp"
#include "dictation/Pasteboard.hpp"
#include "dictation/SpokenWindow.hpp"
#include "dictation/TypingOutcome.hpp"

namespace quorlane {

// Puts dictated text on the clipboard, pastes it and later puts the previous contents back. One
// per process, shared by every injector, so consecutive insertions see each other. Main thread
// only (its scheduled checks run there too).
//
// The text is staged for the paste target alone (`Pasteboard::stage`): other applications read
// the person's own contents meanwhile. On X11 the target fetches some time after the keystroke,
// so the paste is owed until the target has been handed the text, never shorter than
// `restoreDelay`. Takes are kept apart by destination (`Pasteboard::destination`): a take that
// comes while a paste into the same application is owed waits its turn, so takes land there one
// after another, in the order they came; a take into another application goes ahead at once. A
// take belongs to the window it was spoken in (`Pasteboard::focusedWindow`): when that window no
// longer has the keyboard at the take's turn, the take is pasted nowhere and kept for "Paste
// Previous Dictation" (told like a give-up). A
// target that has not fetched after `giveUpAfter` seconds (no text field, a menu ate the
// keystroke, an application hung) is given up on: its destination's next take goes ahead and the
// text is kept for "Paste Previous Dictation" and said; a take never fetched is withdrawn, so a
// paste of that target that comes later cannot land it a second time. When somebody else takes the clipboard meanwhile,
// theirs wins. Contents that could not be read completely are never written back in place of
// the real ones: such a take is typed instead, away from the main thread; its destination's
// later takes wait for the typing to end as they wait for an owed paste. A waiting take whose clipboard changed hands
// meanwhile reads it anew off the main thread. The space that joins a take to the one before it
// goes in as a Space key right before the paste keystroke, not on the clipboard: some fields (an
// address bar) trim a paste's leading space. The take's text is staged without it. While the
// person holds the dictation key, no paste or typed take is sent (`HoldBack`): its keys would
// release the held key under them and end the take being spoken; takes wait for the release.
//
// A keystroke is not a delivery. Where the pasteboard tells how the target answers
// (`Pasteboard::progress`), the keystroke waits after staging until the target has looked at the
// new contents (a terminal that asks for TARGETS when the clipboard changes owner ignores a paste
// sent before its answer), for at most `lookWait` where the target was seen looking before;
// elsewhere until it has handled the new contents without looking (`TargetProgress::handled`),
// for at most `settleWait` where that cannot be told; and a keystroke the target handled without asking for anything did not
// land (an editor whose Ctrl+V means something else): the take is withdrawn and typed instead,
// where typed keys are text there; into a terminal it is kept and said instead. A target that has
// neither fetched nor handled the keystroke by `settleAfterKeystroke` (only slow, or one whose
// paste key does something else and does not say so) keeps its paste owed: the caller's turn ends
// then, but the take counts as in only once fetched, and is kept at the give-up. Where the pasteboard
// cannot tell, the keystroke counts as the delivery.
//
// What a delivery does next is `DeliveryPolicy`'s alone; this class finds what happened and
// carries the act out. The preconditions of an irreversible act are asked at its instant: the
// keystroke tells at the moment it would go out whether the person holds a key or another client
// holds the keyboard (then it waits, bounded, or the take is kept), and typing asks whether the
// window with the keyboard inserts typed keys as text.
class ClipboardInsertionCoordinator : public std::enable_shared_from_this<ClipboardInsertionCoordinator> {
public:
    using WriteString = std::function<bool(Pasteboard&, const std::string&)>;
    // Sends the paste keystroke to the focused window; with `leadingSpace`, a Space key press right
    // before it. Nothing is sent while the person holds a key or another client the keyboard.
    using PostPaste = std::function<KeystrokeOutcome(bool leadingSpace)>;
    // Starts typing the text into the focused window key by key, away from the main thread, and
    // calls `done` once with what became of it, from any thread (the coordinator takes the outcome
    // up on the main thread). The typing asks at the instant whether another client holds the
    // keyboard (bounded wait), and stops when the window loses the keyboard: such a take is kept
    // and said. A `done` dropped uncalled counts as a failure to type.
    using TypingDone = std::function<void(TypingOutcome)>;
    using TypeText = std::function<void(const std::string&, TypingDone done)>;
    // Runs the action on the main thread after the given number of seconds.
    using ScheduleRestore = std::function<void(double seconds, std::function<void()> action)>;
    // Told the text of a paste given up on, so it can be offered again. Main thread.
    using GaveUp = std::function<void(const std::string& text)>;
    // Runs a reading off the main thread; the future is polled from the main thread.
    using ReadOffMainThread = std::function<std::future<std::optional<PasteboardReading>>()>;
    // Whether the program's keystrokes must wait now (the person holds the dictation key).
    using HoldBack = std::function<bool()>;
    // Told once, when the take's turn is over and the next take may go: whether it went in, or
    // was kept for the person and said (true), or could not be delivered (false). A pasted take's
    // turn is over once its target fetched it, or once its keystroke was done and settled without
    // a fetch (a busy target, a window whose paste key is no paste): it is not in then, and lands
    // only if fetched later; the give-up keeps it. Typed or copied, once that is done. Main thread.
    using TurnOver = std::function<void(bool landed)>;

    static constexpr double defaultRestoreDelay = 0.12;
    static constexpr double quickPollPeriod = 2.0;
    static constexpr double deliveryPollInterval = 0.02;
    static constexpr double lateDeliveryPollInterval = 0.25;
    static constexpr double defaultGiveUpAfter = 60.0;
    // A release that never comes (a key the event tap lost track of) holds takes no longer than
    // the longest take a setting allows (1800 s), and a little more.
    static constexpr double releaseWaitLimit = 1830.0;
    static constexpr double releasePollInterval = 0.05;
    static constexpr double lookWait = 0.5;
    static constexpr double settleWait = 0.04;
    static constexpr double lookPollInterval = 0.002;
    static constexpr double spaceWait = 0.3;
    // After the join's Space, for a target seen not to answer once it has handled a key: the
    // moment it takes to handle the Space before the paste comes.
    static constexpr double silentSpaceGap = 0.015;
    // A target that has neither fetched nor handled the keystroke this long after it (stopped,
    // swapping, or its paste key is no paste) ends the take's turn: the next take may go. The take
    // is not counted in: it stays owed until fetched, and the give-up keeps it.
    static constexpr double settleAfterKeystroke = 0.5;
    // A keystroke held off by a key the person holds (not the dictation key) or by another
    // client's hold on the keyboard (an open menu) waits this long, then the take is kept.
    static constexpr double blockedKeystrokeWait = 10.0;

    // Make it with std::make_shared: a scheduled check keeps it alive until it has run.
    ClipboardInsertionCoordinator(std::shared_ptr<Pasteboard> pasteboard, PostPaste postPaste,
                                  ScheduleRestore scheduleRestore, double restoreDelay = defaultRestoreDelay,
                                  WriteString writeString = {});

    void setTypeText(TypeText typeText) { typeText_ = std::move(typeText); }
    // Sends the join's Space key alone, as the start of the keystroke the paste then continues.
    // Where it is set and the target answers when it has handled a key, the Space goes first and
    // the paste once the target has handled it (a Qt 5 application handled a paste sent right
    // behind a key before that key).
    using PostSpace = std::function<KeystrokeOutcome()>;
    void setPostSpace(PostSpace postSpace) { postSpace_ = std::move(postSpace); }
    void setGiveUpAfter(double seconds) { giveUpAfter_ = seconds; }
    void setOnGiveUp(GaveUp onGiveUp) { onGiveUp_ = std::move(onGiveUp); }
    void setReadOffMainThread(ReadOffMainThread read) { readOffMainThread_ = std::move(read); }
    void setHoldBack(HoldBack holdBack) { holdBack_ = std::move(holdBack); }
    // Whether the window with the keyboard now inserts typed keys as text (not a terminal, where
    // Return runs the line, nor a modal editor). Asked right before a take would be typed; unset,
    // typing is taken for text.
    using TypingInsertsText = std::function<bool()>;
    void setTypingInsertsText(TypingInsertsText ask) { typingInsertsText_ = std::move(ask); }
    // Whether the window with the keyboard now reads a typed character past U+FFFF whole (Java's
    // AWT keeps 16 bits of it). Asked right before such a take would be typed; unset, it does.
    using TypesWideCharacters = std::function<bool()>;
    void setTypesWideCharacters(TypesWideCharacters ask) { typesWideCharacters_ = std::move(ask); }
    // The person's own keyboard, apart from the program's keys, asked right before the paste
    // keystroke: a key of theirs down, or pressed a moment ago. Unset: idle.
    struct PersonKeyboard {
        bool keyDown = false;
        bool typedLately = false;
    };
    using PersonKeyboardNow = std::function<PersonKeyboard()>;
    void setPersonKeyboard(PersonKeyboardNow ask) { personKeyboard_ = std::move(ask); }
    // Where the next take was spoken, where the caller knows it (read at the press): its window and,
    // where the accessibility bus named it, its focused text object (a tab, a document). None: the
    // window with the keyboard when the take comes. Asked once per take, on the main thread, for a
    // take inserted without its own `spoken`.
    using Spoken = SpokenWindow;
    using SpokenInto = std::function<Spoken()>;
    void setSpokenInto(SpokenInto spokenInto) { spokenInto_ = std::move(spokenInto); }
    // The focused text object now, as the accessibility bus named it; none where it names none.
    using FocusedTextObject = std::function<std::optional<std::string>()>;
    void setFocusedTextObject(FocusedTextObject read) { focusedTextObject_ = std::move(read); }
    // The window a dialog belongs to (the one it is transient for, followed to the top); none for
    // a window of its own. A take's keystroke never goes to a dialog over the take's window: the
    // take waits (bounded) for the dialog to go, then it is kept and said. A dialog that a paste of
    // ours opened (a terminal's paste confirmation) is no place for the next takes either: a take
    // spoken while it holds the keyboard is for the window pasted into. Unset: no window is
    // taken for a dialog.
    using DialogOwner = std::function<std::optional<std::uint64_t>(std::uint64_t window)>;
    void setDialogOwner(DialogOwner dialogOwner) { dialogOwner_ = std::move(dialogOwner); }

    // Stages the text and, unless `copyingOnly`, pastes it and watches for the fetch. True when
    // the text was staged (and pasted), its typing began, or it was queued behind an owed paste or
    // a typing under way.
    // `before` is the clipboard as readAhead() found it; without it the pasteboard is read here.
    // When true, `turnOver` is told later (or at once); a queued take's turn is over when it is
    // queued (it goes in its destination's order). When false, `turnOver` is told false. `spoken`: where the
    // take was spoken, carried with it; none: as `SpokenInto` answers.
    bool insert(const std::string& text, bool copyingOnly, std::stop_token stop = {},
                std::optional<PasteboardReading> before = std::nullopt, TurnOver turnOver = {},
                std::optional<Spoken> spoken = std::nullopt);
    // The pasteboard's read-ahead: any thread, before insert() is called on the main thread.
    std::optional<PasteboardReading> readAhead() { return pasteboard_->readAhead(); }

    // What quitting did with the clipboard and the takes not pasted by then.
    struct AtQuit {
        KeptAtExit kept = KeptAtExit::nothingHeld;
        std::vector<std::string> owed;     // pasted, and their targets had not fetched them yet
        // Never pasted (queued, their keystroke held off, or kept while quitting): they go with
        // the program.
        std::vector<std::string> waiting;
        // Still being typed when the wait ended: some of their keys may not have gone.
        std::vector<std::string> typing;
    };
    // At quit, with the event loop ended: waits up to half of `bound` for owed and queued
    // pastes and for typings under way, then hands the clipboard on (`Pasteboard::keepAfterExit`)
    // in what is left.
    AtQuit finishAtQuit(std::chrono::milliseconds bound);

    // Whether a paste is owed or a take waits for its turn.
    bool hasPendingRestore() const;
    std::uint64_t generation() const { return generation_; }

private:
    enum class Mode { paste, copy, type };
    struct Take {
        std::string text;
        Mode mode = Mode::paste;
        std::optional<PasteboardReading> before;
        bool queued = false;
        std::optional<std::uint64_t> window;  // where it was spoken
        std::optional<std::string> textObject;  // and in which text object of it, where known
        std::shared_ptr<TurnOver> turn;       // told once; empty once told
    };
    struct Owed {
        std::uint64_t generation = 0;  // names the take to the pasteboard too
        std::string text;
        double elapsed = 0;  // since the keystroke, or since staging while it waits to be sent
        DeliveryState state = DeliveryState::staged;
        std::optional<double> blockedSince;  // elapsed when the keystroke was first held off
        bool posted = false;
        bool spaceKey = false;
        bool spaceSent = false;  // alone, ahead of the paste
        std::optional<std::uint64_t> window;
        std::optional<std::string> textObject;
        std::shared_ptr<TurnOver> turn;
    };
    // A take whose keys are being typed off the main thread.
    struct Typing {
        std::uint64_t serial = 0;  // names it to its polls
        std::string text;          // as it is kept, should the typing stop for the keyboard's sake
        std::future<TypingOutcome> outcome;
        std::shared_ptr<TurnOver> turn;
    };
    // One destination's takes: the one owed or being typed, those waiting, a reading under way.
    struct Lane {
        std::optional<Owed> owed;
        std::optional<Typing> typing;
        std::deque<Take> queued;
        std::optional<std::future<std::optional<PasteboardReading>>> reading;
        std::optional<double> awaitingRelease;  // seconds the front take has waited for the key's release
        std::optional<double> awaitingDialog;   // seconds the front take has waited for a dialog to go
        bool busy() const {
            return owed.has_value() || typing.has_value() || !queued.empty() || reading.has_value() ||
                   awaitingRelease.has_value() || awaitingDialog.has_value();
        }
    };
    // The person's own contents as this process last put them out, and the change count then.
    struct Held {
        PasteboardSnapshot contents;
        std::uint64_t changeCount = 0;
    };

    bool start(std::uint64_t lane, Take take);
    // Stages and pastes the take over the person's contents as they are known to be.
    bool paste(std::uint64_t lane, Take take, PasteboardSnapshot person);
    // Reads the clipboard anew off the main thread, then pastes the take (or types it).
    void readThenPaste(std::uint64_t lane, Take take);
    void pollReading(std::uint64_t lane);
    // One look at the lane's owed paste; true while it is still owed.
    bool check(std::uint64_t lane, double elapsed);
    enum class Posted { sent, waiting, undone };
    // Sends the owed take's keystroke once the target has looked (or the wait is over): `waiting`
    // while a held key or another client's grab holds it off, `undone` when it could not be sent
    // (or the take was kept) and the take was undone.
    Posted post(std::uint64_t lane, double elapsed = 0);
    // Starts typing the take where typed keys are text there (none: its outcome tells the turn
    // later), else keeps it for the person (true when kept, false when neither).
    std::optional<bool> typeOrKeep(std::uint64_t lane, const Take& take);
    void keep(const std::string& text, std::string_view why);
    // What the log adds to a take kept for the person: where it is kept.
    std::string_view keptSuffix() const;
    // Starts typing `typed` on the lane, which stays busy until the outcome is taken up; a take
    // stopped for the keyboard's sake is kept as `owed` and said. `turn` is told then.
    void typeNow(std::uint64_t lane, const std::string& typed, const std::string& owed, std::shared_ptr<TurnOver> turn);
    void pollTyping(std::uint64_t lane, std::uint64_t serial);
    // Takes up the outcome of the lane's typing, which has ended.
    void typingEnded(std::uint64_t lane);
    // What the policy is told of the window with the keyboard and of the take's own keys.
    DeliveryFacts facts(const std::string& text) const;
    static std::string_view whyNotTyped(const DeliveryFacts& facts);
    // Before the keystroke: true while it should still wait for the target's look.
    bool awaitingLook(std::uint64_t lane, double elapsed);
    // After the join's Space alone: true while the paste should still wait for the target to
    // handle it.
    bool awaitingSpace(std::uint64_t lane, const std::optional<Pasteboard::TargetProgress>& seen, double elapsed);
    // The target never began to fetch the keystroke's paste: the take is withdrawn and typed.
    void typeUnfetched(std::uint64_t lane);
    static void tell(const std::shared_ptr<TurnOver>& turn, bool value);
    void poll(std::uint64_t lane, std::uint64_t generation, double elapsed);
    // The person's contents for everybody, once no paste is owed anywhere.
    void settle();
    // `released`: the front take waited for the key's release and goes now.
    void startQueued(std::uint64_t lane, bool released = false);
    bool heldBack() const { return holdBack_ && holdBack_(); }
    // Waits for the key's release while the lane's front take must not be sent; true while it waits.
    bool awaitRelease(std::uint64_t lane);
    void pollRelease(std::uint64_t lane, double waited);
    bool anyOwed() const;
    // Whether the take's window has the keyboard (or no window is known); when not, the take is
    // kept for the recovery.
    bool stillItsWindow(const Take& take);
    // Whether the window (and the text object, where both are known) has the keyboard now.
    bool stillThere(const std::optional<std::uint64_t>& window, const std::optional<std::string>& textObject);
    // Spoken while a dialog that a paste of ours opened held the keyboard (a terminal's paste
    // confirmation, left open): the take is for the window pasted into, never the dialog.
    void behindPasteDialog(Take& take) const;
    // Whether a dialog over the window has the keyboard now.
    bool dialogOver(const std::optional<std::uint64_t>& window);
    // Puts the take first in its lane to wait for the dialog over its window to go.
    void awaitDialog(std::uint64_t lane, Take take);
    void pollDialog(std::uint64_t lane, double waited);
    // While the owed paste is under way: a dialog of the window pasted into that took the keyboard
    // meanwhile was opened by the paste.
    void notePasteDialog(const Owed& owed);

    std::shared_ptr<Pasteboard> pasteboard_;
    PostPaste postPaste_;
    ScheduleRestore scheduleRestore_;
    double restoreDelay_;
    WriteString writeString_;
    TypeText typeText_;
    PostSpace postSpace_;
    double giveUpAfter_ = defaultGiveUpAfter;
    GaveUp onGiveUp_;
    ReadOffMainThread readOffMainThread_;
    HoldBack holdBack_;
    TypingInsertsText typingInsertsText_;
    TypesWideCharacters typesWideCharacters_;
    PersonKeyboardNow personKeyboard_;
    SpokenInto spokenInto_;
    FocusedTextObject focusedTextObject_;
    DialogOwner dialogOwner_;
    // Dialogs that pastes of ours opened, each with the window pasted into; the latest few.
    std::map<std::uint64_t, std::uint64_t> pasteDialogs_;
    std::uint64_t generation_ = 0;
    std::uint64_t typings_ = 0;
    std::map<std::uint64_t, Lane> lanes_;
    // Destinations seen looking at new clipboard contents before their paste: their keystroke
    // waits for that look.
    std::set<std::uint64_t> looksFirst_;
    // Destinations that did not answer after a join's Space: theirs waits only `silentSpaceGap`.
    std::set<std::uint64_t> silentAfterSpace_;
    std::optional<Held> held_;
    bool quitting_ = false;
};

}  // namespace quorlane
