/*
 * Sorts the key presses the X server reports into the program's own and the person's. A thread
 * with its own connection reads XInput2 raw presses and passes each keycode to pressed(), which
 * strikes it off the list filled by pressing() or else stamps the time of the person's last press.
 * typedLately() and now() judge by that stamp; list and stamp are shared under mutex_. A key has
 * to be announced before it is sent, or its report counts as the person's.
 */
#include "platform/insertion/X11PersonKeyboard.hpp"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "base/Log.hpp"
#include "base/ThreadName.hpp"

#include "platform/x11/X11Connection.hpp"

#include <X11/extensions/XInput2.h>

namespace quorlane {

// The connection the server's key reports are read on, and whether its thread should end.
struct X11PersonKeyboard::Reader {
    std::unique_ptr<X11Connection> connection;
    int opcode = 0;
    std::atomic<bool> stop{false};
};

namespace {

constexpr int personKeyboardPollMs = 100;

// The server fills 32 bytes with one bit per keycode, so a byte other than 0 means some key is
// down. It cannot tell whose key that is.
bool anyKeyDown(::Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return std::ranges::any_of(keys, [](char byte) { return byte != 0; });
}

}  // namespace

X11PersonKeyboard::X11PersonKeyboard(std::string displayName) {
    auto reader = std::make_shared<Reader>();
    reader->connection = X11Connection::open(displayName);
    // Without a display no thread starts and no press is ever stamped: typedLately() stays false,
    // while now() can still report a held key through the asker's connection.
    if (!reader->connection) return;
    ::Display* display = reader->connection->display();
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &reader->opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        Log::category("stt.inject").warn("the X server has no XInput2: the person's typing cannot be told apart");
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    // Master devices alone: with the physical devices selected too, one press would be reported
    // twice, and the second report would find its announcement already used up.
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, reader->connection->root(), &mask, 1);
    XSync(display, False);
    reader_ = reader;
    thread_ = std::thread([this, reader] {
        setCurrentThreadName("q.personkeys");
        ::Display* d = reader->connection->display();
        while (!reader->stop && !reader->connection->isLost()) {
            // XNextEvent would block on an empty queue and leave `stop` unseen, so the thread
            // waits in a poll that times out instead.
            if (XPending(d) == 0) {
                pollfd fd{ConnectionNumber(d), POLLIN, 0};
                (void)poll(&fd, 1, personKeyboardPollMs);
                continue;
            }
            XEvent next{};
            XNextEvent(d, &next);
            XGenericEventCookie* cookie = &next.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != reader->opcode || !XGetEventData(d, cookie)) continue;
            if (cookie->evtype == XI_RawKeyPress) pressed(static_cast<unsigned>(static_cast<const XIRawEvent*>(cookie->data)->detail));
            XFreeEventData(d, cookie);
        }
    });
}

X11PersonKeyboard::~X11PersonKeyboard() {
    if (reader_) reader_->stop = true;
    // Its polls end within personKeyboardPollMs.
    if (thread_.joinable()) thread_.join();
}

void X11PersonKeyboard::pressing(unsigned keycode) {
    std::lock_guard lock(mutex_);
    own_.push_back(Own{keycode, std::chrono::steady_clock::now()});
}

void X11PersonKeyboard::pressed(unsigned keycode) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    while (!own_.empty() && now - own_.front().at > ownPressClaim) own_.pop_front();
    // The program's own press, announced before it was sent, is claimed once.
    if (const auto own = std::ranges::find(own_, keycode, &Own::keycode); own != own_.end()) {
        // One report uses up one announcement: a key announced twice covers two reports, and a
        // third counts as the person's.
        own_.erase(own);
        return;
    }
    lastPersonPress_ = now;
}

bool X11PersonKeyboard::typedLately() {
    std::lock_guard lock(mutex_);
    return lastPersonPress_ && std::chrono::steady_clock::now() - *lastPersonPress_ < typingPause;
}

X11PersonKeyboard::State X11PersonKeyboard::now(_XDisplay* asking) {
    State state;
    state.keyDown = asking != nullptr && anyKeyDown(asking);
    state.typedLately = typedLately();
    return state;
}

}  // namespace quorlane
