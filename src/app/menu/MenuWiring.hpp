#pragma once

#include <functional>

#include "settings/Configuration.hpp"

namespace quorlane {

class MenuBarController;

// Connects the tray menu's settings commands to configuration changes. Each command takes the
// configuration in force (`current`), changes the one field it is about, validates the whole and
// hands it to `send`. An empty modifier set from a chord or hotkey editor changes nothing.
void wireConfigurationEdits(MenuBarController& menu, std::function<Configuration()> current,
                            std::function<void(Configuration)> send);

}  // namespace quorlane
