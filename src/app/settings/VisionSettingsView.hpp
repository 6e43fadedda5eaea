#pragma once

#include <functional>
#include <vector>

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/RunningApplication.hpp"
#include "app/settings/SettingsPaneWidget.hpp"

namespace quorlane {

// The window-search settings: scanning, results and auto-pick, the search hotkeys, tab indexing,
// the capture deny list, the describe backend and model, the describe prompt and permissions.
class VisionSettingsView : public SettingsPaneWidget {
public:
    VisionSettingsView(SettingsModel& settings, const ModelsPaneSource& models,
                       std::function<std::vector<RunningApplication>()> runningApplications, QWidget* parent = nullptr);
};

}  // namespace quorlane
