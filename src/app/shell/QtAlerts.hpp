#pragma once

#include "app/coordinator/AlertPresenting.hpp"

namespace quorlane {

// Alerts as message boxes, each brought to the front and answered before the call returns.
class QtAlerts final : public AlertPresenting {
public:
    void inform(const std::string& title, const std::string& message) override;
    bool confirm(const std::string& title, const std::string& message, const std::string& confirmButton,
                 const std::string& cancelButton) override;
};

}  // namespace quorlane
