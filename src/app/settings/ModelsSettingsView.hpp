#pragma once

#include <optional>

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/SettingsPaneWidget.hpp"

class QLabel;
class QVBoxLayout;

namespace quorlane {

// The model manager in the settings window: the storage summary, then one section per modality
// of the model manager's view state.
class ModelsSettingsView : public SettingsPaneWidget {
public:
    ModelsSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent = nullptr);
    // Rebuilds from the model manager's current view state.
    void reload();

private:
    const ModelsPaneSource& models_;
    QLabel* summary_;
    QLabel* onDisk_;
    QWidget* sections_;
    QVBoxLayout* sectionColumn_;
    std::optional<ModelManagerViewState> shownState_;
};

}  // namespace quorlane
