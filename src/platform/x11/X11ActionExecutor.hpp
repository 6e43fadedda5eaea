#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

#include "agent/ActionExecuting.hpp"
#include "agent/InputAuditLog.hpp"

struct _XDisplay;

namespace quorlane {

class X11Connection;
class X11WindowFocuser;

// Performs agent actions on the X server with XTest: pointer moves, clicks, drags and wheel
// scrolls at desktop points (root pixels), typed text (each character on the key and level of the
// current XKB layout that gives it; characters the layout lacks on spare key codes bound to them
// batch by batch; a character no key can type fails the step before anything is typed), key chords in the stored key-code space
// (command is Super), the standard shortcuts with Ctrl, held keys, and the frontmost window's
// snap, maximise and minimise through the window manager. Each posted event is stamped in the
// audit log when one is given; labels never carry the typed text.
// A spare key code stays bound until the client typed to has handled the keys on it: a client
// that has not (stopped, busy, or one that cannot tell) keeps them bound past the step, and a
// later step frees them once it has. So one executor should serve a stream of typing.
class X11ActionExecutor final : public ActionExecuting {
public:
    explicit X11ActionExecutor(std::string displayName = {}, std::shared_ptr<InputAuditLog> audit = nullptr);
    ~X11ActionExecutor() override;
    X11ActionExecutor(const X11ActionExecutor&) = delete;
    X11ActionExecutor& operator=(const X11ActionExecutor&) = delete;

    ActionResult execute(const AgentAction& action) override;
    // Waits, held keys and typing end at once when `interrupted` answers yes; a held key is released.
    ActionResult execute(const AgentAction& action, const Interrupted& interrupted) override;

    // Told of each key press a typed text is about to send, as the event tap will report it (its
    // key code, with the modifiers the executor holds for it), and then, with none, that the text
    // is over: a dictation tells its own keys from a person's by them.
    using TypingWitness = std::function<void(std::optional<std::pair<KeyCode, Modifier>> press)>;
    void setTypingWitness(TypingWitness witness);

    // Typed text then asks, right before its first key and before each later batch, whether
    // another client holds the keyboard (a menu would take the keys, its letters choosing items).
    // Before the first key it waits up to `wait` for the hold to end, else types nothing; later
    // it stops at once. Unset (the agent's steps), nothing is asked.
    void setKeyboardHoldWait(std::chrono::milliseconds wait);

    // Asked by typed text right before each of its keys, once the keys before have reached the
    // server (`display` is the executor's connection): whether the next key may go, must wait
    // (asked again a moment later, with how long it has waited), or the typing stops there. Told
    // of every key the executor is about to press, so it can tell them from a person's. Unset
    // (the agent's steps), every key goes.
    class KeyGate {
    public:
        enum class Turn { go, wait, stop };
        virtual ~KeyGate() = default;
        virtual void pressing(unsigned keycode) = 0;
        virtual Turn turn(_XDisplay* display, std::chrono::milliseconds waited) = 0;
    };
    void setKeyGate(std::shared_ptr<KeyGate> gate);

    // Why the last typed text stopped short for the keyboard's sake, and how far it got (in
    // characters); none when it was typed or stopped for another reason.
    struct TypingStop {
        enum class Why {
            keyboardHeld,  // another client held the keyboard
            focusMoved,    // the window with the keyboard lost it while typing
            personKeys,    // the person's keys did not let the typing go on (the key gate stopped it)
        };
        Why why = Why::keyboardHeld;
        std::size_t typed = 0;
        std::size_t of = 0;
        std::size_t restAt = 0;  // for personKeys: the byte of the text where the part not typed begins
    };
    std::optional<TypingStop> lastTypingStop();

    struct Session;
    struct Lent;

private:
    const std::string displayName_;
    const std::shared_ptr<InputAuditLog> audit_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11WindowFocuser> focuser_;
    std::unique_ptr<Lent> lent_;
    TypingWitness typingWitness_;
    std::optional<std::chrono::milliseconds> keyboardHoldWait_;
    std::shared_ptr<KeyGate> keyGate_;
    std::optional<TypingStop> lastTypingStop_;
    // The window the last click should have focused and had not yet: keys wait for it.
    std::optional<std::uint64_t> clickedWindow_;
};

}  // namespace quorlane
