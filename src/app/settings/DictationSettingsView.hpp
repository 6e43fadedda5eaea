#pragma once

#include "app/settings/ModelsPaneSource.hpp"
#include "app/settings/SettingsPaneWidget.hpp"

#include <functional>

namespace quorlane {

// The dictation settings: the switch, engines and live preview, how text is inserted, recovery
// windows, the hotkey, activation and language, the vocabulary, the engine and its model, the
// rewrite, the Bluetooth start delay, spoken commands, voice activity detection and the
// permissions dictation needs. Each section is one line of the constructor.
class DictationSettingsView : public SettingsPaneWidget {
public:
    DictationSettingsView(SettingsModel& settings, const ModelsPaneSource& models, QWidget* parent = nullptr);

    // A number of seconds shown as a whole number: rounded half away from zero, at least 0.
    static int wholeAtLeastZero(double value);

protected:
    // Places a view as a full-width row of a section; the view redraws with the pane.
    template <class View>
    View* embed(QFormLayout* section, View* view) {
        embedRow(section, view, [view] { view->refresh(); });
        return view;
    }

private:
    void embedRow(QFormLayout* section, QWidget* widget, std::function<void()> refresher);
};

}  // namespace quorlane
