#pragma once

#include <atomic>
#include <memory>

#include "base/Clock.hpp"

namespace quorlane {

// Tells, from any thread, whether one of the application's own popup menus (the tray menu, its
// submenus) or modal dialogs holds the keyboard: such a window takes Escape to close itself, so
// the Escape a global event tap sees then is not meant for anything else. It watches every
// window of the process show and hide (an application-wide event filter on the main thread).
class OwnWindowKeyboardWatch {
public:
    // How long after the last such window closed a key still counts as its own: the Escape that
    // closed it may reach the event tap after the window has gone.
    static constexpr double closingGrace = 0.5;  // seconds

    // Installs the watch on the running application (main thread); it lasts as long as the
    // application. Copies share one watch. `clock` stamps a close: the one the asker's times
    // come from.
    static OwnWindowKeyboardWatch install(std::shared_ptr<const Clock> clock);

    // Whether such a window is shown at `at`, or the last one closed less than closingGrace before.
    bool holdsKeyboard(MonotonicTime at) const;

    struct State {
        std::atomic<int> open{0};
        std::atomic<MonotonicTime::rep> closedAt{MonotonicTime::min().time_since_epoch().count()};
    };

private:
    explicit OwnWindowKeyboardWatch(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

}  // namespace quorlane
