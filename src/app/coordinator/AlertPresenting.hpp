#pragma once

#include <string>

namespace quorlane {

// Modal alerts; each brings the application to the front first. Main thread; returns when the
// user answered.
class AlertPresenting {
public:
    virtual ~AlertPresenting() = default;
    // An informational alert with one "OK" button.
    virtual void inform(const std::string& title, const std::string& message) = 0;
    // A warning with a confirming and a cancelling button; true when the confirming one was chosen.
    virtual bool confirm(const std::string& title, const std::string& message, const std::string& confirmButton,
                         const std::string& cancelButton) = 0;
};

}  // namespace quorlane
