#pragma once

#include "app/settings/SettingsPaneWidget.hpp"

namespace quorlane {

// The login item, the configuration file and the application's identity with the About panel.
class GeneralSettingsView : public SettingsPaneWidget {
public:
    GeneralSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
};

}  // namespace quorlane
