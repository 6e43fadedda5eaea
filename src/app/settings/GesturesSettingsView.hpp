#pragma once

#include "app/settings/SettingsPaneWidget.hpp"

namespace quorlane {

struct Configuration;

// The move and resize chords, the resize anchor and snapping.
class GesturesSettingsView : public SettingsPaneWidget {
public:
    GesturesSettingsView(SettingsModel& settings, QWidget* parent = nullptr);

    // Both gestures on with the very same chord (sides included).
    static bool chordsClash(const Configuration& config);
};

}  // namespace quorlane
