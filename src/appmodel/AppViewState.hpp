#pragma once

#include <string>

#include "settings/Configuration.hpp"

namespace quorlane {

// Whether the menu shows accessibility as granted or offers to grant it.
enum class AccessibilityRow { granted, needsGrant };

// What the status-item menu shows of the application state.
struct AppViewState {
    std::string statusLine;  // the first, informational line
    AccessibilityRow accessibilityRow = AccessibilityRow::needsGrant;
    Configuration configuration;  // what the toggles show

    bool operator==(const AppViewState&) const = default;
};

}  // namespace quorlane
