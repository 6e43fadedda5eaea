#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane {

// Names the text object that has the keyboard focus, as the accessibility bus knows it: the
// owning connection's bus name and the object's path (":1.7/org/a11y/atspi/accessible/149"). Two
// documents of one window (the tabs of an editor) are two objects. It is the object that last
// took the focus (`AtspiFocusTracker`, which making one of these starts), when it belongs to the
// application with the given process id and takes text.
class AtspiFocusedTextObject {
public:
    AtspiFocusedTextObject();

    // Any thread; never waits on the bus or an application. None when the process is unknown, the
    // application is not on the bus, no text object of it has the focus or the bus has not yet
    // told which object has it (a bounded look for it then starts in the background).
    std::optional<std::string> identify(std::optional<std::int32_t> processID);
};

}  // namespace quorlane
