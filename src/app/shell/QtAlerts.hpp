#pragma once

#include <memory>

#include "app/coordinator/AlertPresenting.hpp"

namespace quorlane {

class WindowDestructionWatching;

// Alerts as message boxes, each answered before the call returns; one that another program
// destroys answers as cancelled (`watcher` tells of that; none watches nothing).
// A notice said at quit is found by this window name.
inline constexpr const char* quitNoticeName = "quorlane-quit-notice";

class QtAlerts final : public AlertPresenting {
public:
    explicit QtAlerts(std::shared_ptr<WindowDestructionWatching> watcher = nullptr);

    void inform(const std::string& title, const std::string& message) override;
    bool confirm(const std::string& title, const std::string& message, const std::string& confirmButton,
                 const std::string& cancelButton) override;
    void sayAtQuit(const std::string& title, const std::string& message) override;
    void sayAtQuitUntil(const std::string& title, const std::string& message,
                        const std::function<bool()>& settled) override;

private:
    std::shared_ptr<WindowDestructionWatching> watcher_;
};

}  // namespace quorlane
