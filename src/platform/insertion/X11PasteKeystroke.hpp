#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/Clock.hpp"
#include "dictation/InsertionWitnessing.hpp"
#include "dictation/KeystrokeOutcome.hpp"
#include "platform/accessibility/AtspiFocusedTextObject.hpp"
#include "platform/insertion/OwnKeyPresses.hpp"
#include "platform/insertion/WindowKeys.hpp"
#include "platform/insertion/X11PersonKeyboard.hpp"

namespace quorlane {

class ApplicationIdentityResolver;
class X11Connection;

// The paste shortcut sent to the focused window through XTest: Ctrl with the key that types "v" in
// the current XKB layout and group, with Shift as well when the active window belongs to a
// terminal emulator; terminals that paste only the PRIMARY selection (xterm, urxvt) get
// Shift+Insert instead, gvim Ctrl+R Ctrl+O + (its clipboard register, inserted literally) and
// only while gvim says it is in Insert mode or on its command line (elsewhere the keys are
// commands), on key codes lent to the keys the layout lacks. The
// person's keys are never released for them: while they hold the dictation key or any modifier,
// or another client holds the keyboard (a menu), nothing is sent and the caller is told so. The key is looked up for
// every paste, so a layout change takes effect at once. Calls block their caller briefly.
// It also witnesses its own keystrokes: the key it presses (in the event tap's key codes, with
// the modifiers it holds) is recorded before it is sent, so the tap's copy of that press is not
// taken for a person's; so are the presses of a take typed key by key. Only the latest
// keystroke's presses are kept, and only for a moment after the keystroke (`OwnKeyPresses`). Where the accessibility bus names the focused text object, it
// names it too.
class X11PasteKeystroke final : public InsertionWitnessing {
public:
    // The evdev "v" key, when no key of the layout types "v".
    static constexpr unsigned defaultKeycode = 55;

    X11PasteKeystroke(std::shared_ptr<ApplicationIdentityResolver> identities, std::shared_ptr<Clock> clock,
                      std::string displayName = {});
    ~X11PasteKeystroke() override;
    X11PasteKeystroke(const X11PasteKeystroke&) = delete;
    X11PasteKeystroke& operator=(const X11PasteKeystroke&) = delete;

    // Sends the keystroke, or tells what held it off (asked right before the keys go). With
    // `leadingSpace`, a Space key goes right before it, witnessed as part of the same keystroke.
    KeystrokeOutcome post(bool leadingSpace = false);
    // The Space key alone, as the start of a keystroke the next post() continues.
    KeystrokeOutcome postSpace();
    // The keycode "v" is typed with now; defaultKeycode without a display.
    unsigned currentKeycode();
    // Whether the active window pastes the PRIMARY selection rather than the clipboard.
    bool activeWindowPastesPrimary();
    // Whether keys typed into the active window go in as text (not a terminal, not vim).
    bool activeWindowTakesTypedText();
    // Whether the active window reads a typed character past U+FFFF whole (not Java's AWT).
    bool activeWindowTypesWideCharacters();
    // The person's keyboard, told apart from the program's keys: the keystroke waits while a key
    // of theirs is down or they typed a moment ago, and tells it of every key it presses. Unset,
    // only a held modifier holds a keystroke off.
    void setPersonKeyboard(std::shared_ptr<X11PersonKeyboard> keyboard) { person_ = std::move(keyboard); }
    // The person's keyboard now, as the keystroke would find it.
    X11PersonKeyboard::State personKeyboard();
    // The process of the active window (_NET_WM_PID), none when unknown.
    std::optional<std::int32_t> activeProcessID();
    // The window a dialog belongs to: WM_TRANSIENT_FOR followed to the top; none for a window of
    // its own.
    std::optional<std::uint64_t> dialogOwner(std::uint64_t window);

    // The active window (_NET_ACTIVE_WINDOW), else the window with the input focus.
    std::optional<std::uint64_t> focusedWindow() override;
    // While no known application's window has the focus, waits (bounded) until the window manager
    // has caught up: one that went away hands the focus on only then.
    std::optional<FocusedWindow> focusedWindowWithOwner() override;
    // The focused text object of the active window's application, as the accessibility bus's focus
    // events named it; never waits on the application.
    std::optional<std::string> focusedTextObject() override;
    bool claimOwnKeyPress(KeyCode key, Modifier held, MonotonicTime at) override;
    void dictationKeyHeld(bool held) override { dictationKeyHeld_ = held; }
    // Whether a keystroke sent now would release the dictation key under the person.
    bool holdsBackKeystrokes() const { return dictationKeyHeld_; }
    // A take typed key by key (the typing's witness, `X11ActionExecutor::TypingWitness`): each
    // press before it is sent, then none when the typing is over. Its presses are claimed like the
    // paste keystroke's.
    void witnessTyping(std::optional<std::pair<KeyCode, Modifier>> press);

private:
    enum class Target { other, terminal, primaryPaster, vim };

    X11Connection* connectionLocked();
    std::optional<std::uint64_t> focusedWindowLocked(X11Connection& connection);
    std::optional<FocusedWindow> describeLocked(X11Connection& connection, std::uint64_t window);
    Target activeTargetLocked(X11Connection& connection, bool* typedText = nullptr);
    const WindowKeys::Row& activeWindowKeysLocked(X11Connection& connection);
    // Tells the person's keyboard of the keys about to be pressed (0s are skipped).
    void announcePresses(std::initializer_list<unsigned> keycodes);
    // What holds a keystroke off now: a key the person holds, another client's keyboard grab.
    KeystrokeOutcome blockedLocked(X11Connection& connection);
    // Whether the gvim with the keyboard (`window`) takes the paste keys as text: it says it is in
    // Insert mode or on its command line.
    bool vimTakesTextLocked(X11Connection& connection, std::optional<std::uint64_t> window);
    void recordPress(KeyCode key, Modifier held);
    // One more press of the keystroke begun with recordPress.
    void recordNextPress(KeyCode key, Modifier held);
    void keystrokeEnded();

    const std::shared_ptr<ApplicationIdentityResolver> identities_;
    const std::shared_ptr<Clock> clock_;
    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    std::mutex pressesMutex_;
    OwnKeyPresses presses_;
    std::atomic<bool> dictationKeyHeld_{false};
    // Made with the keystroke: the focus is followed from then on, so a take finds it known.
    AtspiFocusedTextObject textObjects_;
    bool spaceSent_ = false;  // under mutex_: postSpace() began the keystroke post() continues
    std::uint32_t vimSerial_ = 0;  // under mutex_: names each question to gvim
    std::shared_ptr<X11PersonKeyboard> person_;  // set before the first keystroke
};

}  // namespace quorlane
