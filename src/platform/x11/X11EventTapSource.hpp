#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/TaskGroup.hpp"
#include "input/EventKinds.hpp"
#include "input/EventTapping.hpp"

namespace quorlane {

// The desktop's event tap on X11: XInput2 raw key, button and motion events of the master
// devices, selected on the root window through a connection of its own and read on the thread
// "q.eventtap". It only listens: nothing is grabbed, changed or swallowed.
//
// Raw events carry neither modifier state nor a position, so the tap keeps the held modifier
// keys itself (seeded from the server's key map at start) and follows the pointer through the
// motions' deltas. It reads the pointer from the server only for a batch that needs an exact
// position (a modifier change, a click, motion while a modifier is held), and gives each event
// the position of its own moment; runs of motion are coalesced into one mouseMoved. Device
// hierarchy changes become inputInterrupted. While the screen saver is active (the X server's
// MIT-SCREEN-SAVER state or org.freedesktop.ScreenSaver on the session bus), keys and modifier
// changes are not delivered: the first key event then brings inputInterrupted instead. Grabs by
// other clients (menus, drag and drop) change nothing.
//
// Start fails, with an error in the log, without an X display or without XInput 2.2 (a
// Wayland session, for instance).
class X11EventTapSource final : public EventTapping {
public:
    // `displayName` empty: the DISPLAY of the environment.
    explicit X11EventTapSource(EventKinds events = EventKinds::all, std::string displayName = {});
    ~X11EventTapSource() override;
    X11EventTapSource(const X11EventTapSource&) = delete;
    X11EventTapSource& operator=(const X11EventTapSource&) = delete;

    bool start(Handler handler) override;
    // Safe from any thread, the tap's own (a handler) included.
    void stop() override;

    bool isRunning() const;
    // "modifierEvents=3 states=["⌥", "⌥⌘"] mouseEvents=12 interruptions=0"
    std::string diagnosticsSummary() const;

    struct Diagnostics {
        std::mutex mutex;
        std::uint64_t deliveredModifierEvents = 0;
        std::deque<std::string> deliveredModifierStates;  // most recent distinct, oldest first, at most 16
        std::uint64_t deliveredMouseEvents = 0;
        std::uint64_t interruptionEvents = 0;
    };

private:
    struct Session;

    const EventKinds events_;
    const std::string displayName_;
    const std::shared_ptr<Diagnostics> diagnostics_;
    // Guards session_ and thread_; never held while the tap thread is waited for.
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    std::thread thread_;
    // Joins a tap thread that stopped its own tap; the source's destruction waits for it.
    TaskGroup joins_{"event tap"};
};

}  // namespace quorlane
