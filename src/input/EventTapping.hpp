#pragma once

#include <functional>

#include "input/InputEvent.hpp"

namespace quorlane {

// A source of input events: the desktop's event tap, or a subscription of the input hub.
// Handlers are called on the source's own thread and must not block: a subscriber hands each
// event to its own serial queue.
class EventTapping {
public:
    using Handler = std::function<void(const InputEvent&)>;

    virtual ~EventTapping() = default;
    // True when events will now be delivered to `handler`. Starting a started source replaces
    // its handler.
    virtual bool start(Handler handler) = 0;
    // No more events are delivered once this returns (except to a handler call already running
    // on the source's thread).
    virtual void stop() = 0;
};

}  // namespace quorlane
