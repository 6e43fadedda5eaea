#pragma once

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/SettingsPaneWidget.hpp"

namespace quorlane {

class ModelsPane;

// The Models pane of the settings window: it hosts the model manager's own pane (storage
// summary, then one section per modality).
class ModelsSettingsView : public SettingsPaneWidget {
public:
    ModelsSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent = nullptr);

    // None without a model manager (no coordinator).
    ModelsPane* pane() const { return pane_; }

private:
    ModelsPane* pane_ = nullptr;
};

}  // namespace quorlane
