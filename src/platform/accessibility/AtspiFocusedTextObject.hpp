#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane {

// Names the text object that has the keyboard focus, as the accessibility bus knows it: the
// owning connection's bus name and the object's path (":1.7/org/a11y/atspi/accessible/149"). Two
// documents of one window (the tabs of an editor) are two objects. It is looked for in the
// active window of the application with the given process id.
class AtspiFocusedTextObject {
public:
    // Blocking, any thread (the work runs on the AT-SPI thread, each D-Bus call under its
    // time-out). None when the process is unknown, the application is not on the bus or no text
    // object of it has the focus.
    std::optional<std::string> identify(std::optional<std::int32_t> processID);
};

}  // namespace quorlane
