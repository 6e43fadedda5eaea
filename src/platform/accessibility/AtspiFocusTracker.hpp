#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/accessibility/AtspiObjectRef.hpp"

namespace quorlane {

class AtspiBus;

// The object that has the keyboard focus, as the accessibility bus last told it.
struct AtspiFocus {
    AtspiObjectRef object;
    std::int32_t processID = 0;
    bool text = false;      // it offers org.a11y.atspi.Text
    bool editable = false;  // and org.a11y.atspi.EditableText

    friend bool operator==(const AtspiFocus&, const AtspiFocus&) = default;
};

// Follows the focus on the accessibility bus, so that whoever needs the focused object finds it
// known and never waits on the application: on the AT-SPI thread it registers for the focus
// events with the registry (object:state-changed:focused and focus:) and keeps the last object
// that took the focus, with its process and whether it takes text; what it asks of the object's
// application is asked without waiting, and an object whose application does not answer stays
// unknown. Registration is renewed when the registry or the bus comes back. A focus set before
// the events were followed sends none until it moves: at every connection (at start and when the
// bus comes back) walks bounded in time look for it in the active windows, until one finds it, one
// sees every window, or an event names the focus.
class AtspiFocusTracker {
public:
    static AtspiFocusTracker& shared();

    // Starts following (once; later calls do nothing). Returns at once.
    void start();

    // The focused object when it is known; any thread, never waits.
    std::optional<AtspiFocus> focused() const;
    // The focus of the application with `processID` is wanted and not known (an event may have
    // gone by before the application learnt that it is followed): one search bounded in time
    // looks for it on the AT-SPI thread, later. Returns at once; asking again while a look is on
    // its way, or within a moment of the last look for that process, does nothing.
    void lookFor(std::int32_t processID);

    AtspiFocusTracker(const AtspiFocusTracker&) = delete;
    AtspiFocusTracker& operator=(const AtspiFocusTracker&) = delete;

private:
    AtspiFocusTracker();
    ~AtspiFocusTracker();

    struct Following;
    friend struct Following;
    void publish(std::optional<AtspiFocus> focus);

    mutable std::mutex mutex_;
    std::optional<AtspiFocus> focused_;
    bool lookQueued_ = false;
    std::map<std::int32_t, std::chrono::steady_clock::time_point> lastLooks_;
    std::once_flag started_;
    std::unique_ptr<Following> following_;  // only on the AT-SPI thread
};

}  // namespace quorlane
