#pragma once

#include <cstdint>
#include <functional>

namespace quorlane {

// Tells when a native window is destroyed, whoever destroys it. A toolkit hears nothing when
// another client destroys one of its windows outright (no close request reaches it), and a panel
// whose caller waits on that window must still answer.
class WindowDestructionWatching {
public:
    virtual ~WindowDestructionWatching() = default;
    // Calls `destroyed` once, on the watcher's own thread, when `window` (a native window number)
    // is destroyed, or soon after this call when no such window exists. Watching a window again
    // replaces its handler.
    virtual void watch(std::uint64_t window, std::function<void()> destroyed) = 0;
    // Stops watching `window`; a report already under way may still arrive.
    virtual void forget(std::uint64_t window) = 0;
};

}  // namespace quorlane
