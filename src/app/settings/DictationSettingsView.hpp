#pragma once

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/SettingsPaneWidget.hpp"

namespace quorlane {

// The dictation settings: the switch, engines and live preview, how text is inserted, recovery
// windows, the hotkey, activation and language, the vocabulary, the engine and its model, and
// the permissions dictation needs.
class DictationSettingsView : public SettingsPaneWidget {
public:
    DictationSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent = nullptr);

    // A number of seconds shown as a whole number: rounded half away from zero, at least 0.
    static int wholeAtLeastZero(double value);
};

}  // namespace quorlane
