#pragma once

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/SettingsPaneWidget.hpp"

namespace quorlane {

// The computer-use agent: the switch, planner and grounding models, grounded targeting, the
// planner prompt and the permissions the agent needs.
class AgentSettingsView : public SettingsPaneWidget {
public:
    AgentSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent = nullptr);
};

}  // namespace quorlane
