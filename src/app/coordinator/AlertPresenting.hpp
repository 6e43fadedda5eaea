#pragma once

#include <functional>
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
    // Said while the program quits: shown until closed or for a bounded time, so the quit is
    // never held for good (not modal like the others).
    virtual void sayAtQuit(const std::string& title, const std::string& message) = 0;
    // The same, closed as soon as `settled` answers true (what it says no longer holds).
    virtual void sayAtQuitUntil(const std::string& title, const std::string& message,
                                const std::function<bool()>& settled) {
        if (!settled()) sayAtQuit(title, message);
    }
};

}  // namespace quorlane
