#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct _XDisplay;

namespace quorlane {

// The person's own keyboard, told apart from the keys the program sends itself: whether a key of
// theirs is down now, and whether they pressed one a moment ago (they are typing). One owner for
// every path that sends the program's keys (the paste keystroke, a take typed key by key): each
// tells it of every key it is about to press (`pressing`), and the presses the X server reports
// (XInput2 raw key presses, read on a connection and a thread of its own) that no such word
// claims are the person's. Whether a key is down is read on the asking connection, after the
// asker's own keys, which are all up again between its keystrokes. Any thread.
class X11PersonKeyboard {
public:
    // How long after the person's last key press they count as typing still.
    static constexpr std::chrono::milliseconds typingPause{500};
    // How long a press the program announced waits for the server's report of it.
    static constexpr std::chrono::milliseconds ownPressClaim{1000};

    struct State {
        bool keyDown = false;
        bool typedLately = false;
        bool busy() const { return keyDown || typedLately; }
    };

    explicit X11PersonKeyboard(std::string displayName = {});
    ~X11PersonKeyboard();
    X11PersonKeyboard(const X11PersonKeyboard&) = delete;
    X11PersonKeyboard& operator=(const X11PersonKeyboard&) = delete;

    // The program is about to press the key of X keycode `keycode`.
    void pressing(unsigned keycode);
    // The keyboard now, as read on `asking` (which has sent the program's keys so far).
    State now(_XDisplay* asking);
    // Whether the person pressed a key within `typingPause`.
    bool typedLately();

    struct Reader;

private:
    struct Own {
        unsigned keycode;
        std::chrono::steady_clock::time_point at;
    };
    void pressed(unsigned keycode);

    std::mutex mutex_;
    std::deque<Own> own_;
    std::optional<std::chrono::steady_clock::time_point> lastPersonPress_;
    std::shared_ptr<Reader> reader_;
    std::thread thread_;
};

}  // namespace quorlane
