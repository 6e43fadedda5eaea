#pragma once

#include <compare>
#include <string>

namespace quorlane {

// An accessible object as the accessibility bus names it: the unique name of the application's
// connection and the object's path.
struct AtspiObjectRef {
    std::string busName;
    std::string path;

    bool empty() const { return busName.empty() || path.empty(); }
    // ":1.7/org/a11y/atspi/accessible/149"
    std::string text() const { return busName + path; }

    friend bool operator==(const AtspiObjectRef&, const AtspiObjectRef&) = default;
};

}  // namespace quorlane
